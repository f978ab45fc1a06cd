# print-job.sh: a PDF printed with lp as an ordinary user into the package's
# queue, and the files the backend captured of it, for the package test and
# the demo. Source it (it sets no options of its own); the caller defines
# fail TEXT... (checks.sh has one).
#
#   print_job USER QUEUE SPOOL PDF [LP OPTION...]
#       prints PDF as USER with lp -d QUEUE and the options, waits up to 60 s
#       for the job's ticket in SPOOL/USER, and sets
#         PRINT_REQUEST  what lp said ("request id is QUEUE-N (1 file(s))")
#         PRINT_JOB      the job number N
#         PRINT_TICKET   SPOOL/USER/N.job
#         PRINT_PDF      the captured PDF: N.pdf, or the clash name the
#                        backend chose when that was taken (the newest PDF
#                        there written after PDF)
#       fails when lp names no job, no ticket comes or no PDF is there.
#   wait_for SECONDS COMMAND...
#       polls COMMAND (output discarded) every 0.2 s until it succeeds;
#       status 1 when SECONDS pass first.

print_job() {
    local user=$1 queue=$2 spool=$3 pdf=$4
    shift 4
    PRINT_REQUEST=$(runuser -u "$user" -- lp -d "$queue" "$@" "$pdf") || fail "lp -d $queue refused $pdf"
    PRINT_JOB=${PRINT_REQUEST#request id is "$queue"-}
    PRINT_JOB=${PRINT_JOB%% *}
    [[ $PRINT_JOB =~ ^[0-9]+$ ]] || fail "no job number in: $PRINT_REQUEST"
    local dir=$spool/$user deadline=$((SECONDS + 60))
    PRINT_TICKET=$dir/$PRINT_JOB.job
    until [[ -s $PRINT_TICKET ]]; do
        ((SECONDS < deadline)) || { lpstat -l -p "$queue"; fail "no ticket $PRINT_TICKET"; }
        sleep 0.2
    done
    PRINT_PDF=$dir/$PRINT_JOB.pdf
    [[ -f $PRINT_PDF ]] || PRINT_PDF=$(find "$dir" -maxdepth 1 -name '*.pdf' -newer "$pdf" -printf '%T@ %p\n' \
        | sort -rn | head -n 1 | cut -d' ' -f2-)
    [[ -n $PRINT_PDF ]] || fail "no PDF in $dir"
}

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
    local seconds=$1; shift
    local deadline=$((SECONDS + seconds))
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < deadline)) || return 1
        sleep 0.2
    done
}
