# checks.sh: what the screen and end-to-end tests and the demo ask of the
# simulator's record and of the uploader's logs. Source it after printsim.sh
# and printsim_start; it reads
#   TOKEN      the token the simulator hands out (masked in everything shown)
#   LOGS_DIR   the uploader's log folder: one account's (<data_dir>/QORVPrint/logs/<uid>),
#              or the shared one above them, for the logs of every account
#
#   fail TEXT...                 says FAIL and ends the script (status 1)
#   record_last_seq              the seq of the record's newest line (0: none)
#   record_line SECONDS AFTER COND   waits for the first line after seq AFTER
#                                matching the jq condition COND, prints it
#   record_show COND             the matching lines, token masked, on stderr
#   expect_json LINE COND WHAT   fails naming WHAT unless the jq condition COND
#                                holds for LINE ($t is the token, $url the
#                                simulator's upload address)
#   expect_upload AFTER PDF NAME IS_DOUBLE   the upload of $USER_DIR/PDF after
#                                seq AFTER: form fields, file part, sha1; then
#                                the user lookup and the notification
#   expect_no_scan AFTER         since seq AFTER: a file-server request with the
#                                token came in and no bind reached any device
#   logged TEXT N                the uploader's logs hold TEXT at least N times
#   make_pdf FILE TEXT           a real one-page PDF with TEXT (cupsfilter)
#   token_hits FILE...           prints how many lines of the files hold TOKEN
#   show_logs_tail N FILE...     the last N lines of each file, token masked, on
#                                stderr: what a failed run leaves to read when
#                                its folders go with it (a CI machine's do)
#   simulator_settings FILE [DATA SPOOL PACKAGE]
#                                writes uploader settings (INI) pointing every
#                                service address at the simulator and trusting
#                                its CA; with the folders when given

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

record_last_seq() {
    jq -s 'map(.seq) | max // 0' "$PRINTSIM_RECORD"
}

record_line() {
    local seconds=$1 after=$2 cond=$3 line
    local deadline=$((SECONDS + seconds))
    while :; do
        line=$(jq -c --argjson after "$after" "select(.seq > \$after and ($cond))" "$PRINTSIM_RECORD" | head -n 1)
        if [[ -n $line ]]; then
            printf '%s\n' "$line"
            return 0
        fi
        ((SECONDS < deadline)) || return 1
        sleep 0.2
    done
}

# The token never goes to the terminal either: a test's output ends up in logs.
masked() {
    jq -c --arg t "$TOKEN" 'walk(if type == "string" then gsub($t; "<token>") else . end)'
}

record_show() {
    jq -c "select($1)" "$PRINTSIM_RECORD" | masked >&2
}

expect_json() {
    local line=$1 cond=$2 what=$3
    if ! jq -e --arg t "$TOKEN" --arg url "$PRINTSIM_UPLOAD_URL" "$cond" <<<"$line" >/dev/null; then
        masked <<<"$line" >&2
        fail "$what: expected $cond"
    fi
}

expect_upload() {
    local after=$1 pdf=$2 name=$3 double=$4 line sha size
    line=$(record_line 30 "$after" '.kind == "http" and .server == "files" and .path == "/Upload/index"') \
        || { record_show ".seq > $after"; fail "no upload arrived"; }
    sha=$(sha1sum "$USER_DIR/$pdf" | cut -d' ' -f1)
    size=$(stat -c %s "$USER_DIR/$pdf")
    expect_json "$line" ".form == {order_type: \"0\", source: \"macOS\", domain: \$url, name: $(jq -n --arg n "$name" '$n'),
        token: \$t, server_id: \"1\", is_double: \"$double\", is_colour: \"0\"}" "upload form fields"
    expect_json "$line" ".file.field == \"file\" and .file.filename == $(jq -n --arg n "$pdf" '$n') and
        .file.contentType == \"application/pdf\" and .file.sha1 == \"$sha\" and .file.size == $size" "upload file part"
    line=$(record_line 20 "$after" '.kind == "http" and .path == "/index/api/get_user_info"') || fail "no user lookup"
    expect_json "$line" '.form == {token: $t}' "user lookup"
    line=$(record_line 20 "$after" '.kind == "http" and .path == "/miniprogram/Minapi/sendclient"') || fail "no notification"
    expect_json "$line" '.form.user_id == "10001" and .form.type == "driver_files" and (.form.message | startswith("sim-file-"))' \
        "notification"
    echo "uploaded: $pdf, $size bytes, sha1 $sha; user looked up, mini-program notified"
}

expect_no_scan() {
    local after=$1 line binds
    line=$(record_line 10 "$after" '.kind == "http" and .path == "/Index/Api/getFileServer"') \
        || fail "no file-server request: the remembered login did not start"
    expect_json "$line" '.form.token == $t' "file-server request"
    binds=$(jq -c --argjson after "$after" 'select(.seq > $after and .kind == "ws" and .event == "frame"
        and (.text // "" | test("\"type\":\"bind\"")))' "$PRINTSIM_RECORD" | wc -l)
    ((binds == 0)) || fail "$binds bind frames went out; a remembered login needs no scan"
}

logged() {
    local count
    count=$(cat "$LOGS_DIR"/*.log "$LOGS_DIR"/*/*.log 2>/dev/null | grep -cF -- "$1" || true)
    ((count >= $2))
}

make_pdf() {
    local err
    err=$(mktemp)
    printf '%s\n' "$2" | cupsfilter -i text/plain -m application/pdf - >"$1" 2>"$err" \
        || { cat "$err" >&2; rm -f "$err"; fail "cupsfilter could not make $1"; }
    rm -f "$err"
    [[ $(head -c 4 "$1") == %PDF ]] || fail "$1 is not a PDF"
}

token_hits() {
    cat "$@" 2>/dev/null | grep -cF -- "$TOKEN" || true
}

show_logs_tail() {
    local lines=$1 file
    shift
    for file in "$@"; do
        [[ -f $file ]] || continue
        echo "--- the last $lines lines of $file" >&2
        tail -n "$lines" -- "$file" | sed "s/${TOKEN:-<no token>}/<token>/g" | cut -c1-400 >&2
    done
}

# uploader_run_folders DIR SOURCE: what a tavimo run by hand needs under DIR,
# with settings against the simulator (simulator_settings): its data folder
# ($DATA; this account's log folder $LOGS_DIR), a spool with the user folder
# of "tester" ($SPOOL, $USER_DIR), a package folder with the window's
# pictures from the checkout SOURCE ($PACKAGE) and the settings file
# ($SETTINGS).
uploader_run_folders() {
    local dir=$1 source=$2
    DATA=$dir/data
    # The uploader runs as this account, which logs into a folder of its own.
    LOGS_DIR=$DATA/QORVPrint/logs/$(id -u)
    SPOOL=$dir/spool
    PACKAGE=$dir/package
    USER_DIR=$SPOOL/tester
    mkdir -p "$DATA" "$USER_DIR" "$PACKAGE/images"
    cp "$source/images/ic_logo.png" "$source/images/device.png" "$PACKAGE/images/"
    SETTINGS=$dir/pagewell.conf
    simulator_settings "$SETTINGS" "$DATA" "$SPOOL" "$PACKAGE"
}

simulator_settings() {
    local file=$1
    {
        echo "[service]"
        echo "print_url=$PRINTSIM_API"
        echo "wx_url=$PRINTSIM_API"
        echo "wss_url=$PRINTSIM_WSS"
        echo "website_url=$PRINTSIM_API"
        if (($# == 4)); then
            echo "[paths]"
            echo "data_dir=$2"
            echo "spool_dir=$3"
            echo "package_dir=$4"
        fi
        echo "[tls]"
        echo "ca_file=$PRINTSIM_CA"
    } >"$file"
    chmod 0644 "$file"
}
