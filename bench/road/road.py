#!/usr/bin/env python3
"""One job's road through the uploader's files, read from a function trace.

    road.py <tavimo> <trace> <source dir>

A room is one source file of uploader/ or platform/ with its header (the .h
and the .cpp of one name are one room). A hop is a caller's room -> the
callee's room, told apart by how the call got there:
  call    straight from the caller's code
  relayed through code that is not the uploader's: a signal, a timer, a
          coroutine's resumption, a Qt callback
and an entry with nothing of the uploader's beneath it but main() or the
event loop's owner (the event loop itself, a thread's start, a static
initialiser) is not a hop of anyone's: it is counted apart, by the room it
enters. A crossing is one pair of functions, caller and callee, in rooms
apart: each call a reader has to follow into another file, counted once
however often it runs. "Ways into App" are the rooms (and the event loop) that enter the
root's App once it is made: each is a place where the road passes back
through the root.
"""
import collections
import os
import struct
import subprocess
import sys

RECORD = struct.Struct("<IIQQ")
EVENT_LOOP_OWNERS = ("main", "App::exec()")


def resolve(binary, offsets):
    """offset -> (function, file) through addr2line, in one batch."""
    offsets = sorted(offsets)
    text = "\n".join(hex(o) for o in offsets) + "\n"
    out = subprocess.run(["addr2line", "-f", "-C", "-e", binary], input=text, capture_output=True,
                         text=True, check=True).stdout.splitlines()
    names = {}
    for i, offset in enumerate(offsets):
        function, where = out[2 * i], out[2 * i + 1]
        names[offset] = (function, where.rsplit(":", 1)[0])
    return names


def room_of(path, source):
    """The room of a source path, or None for code that is not the uploader's."""
    if not path.startswith(source + "/"):
        return None
    relative = path[len(source) + 1:]
    if not relative.startswith(("uploader/", "platform/")):
        return None
    return os.path.splitext(relative)[0]


def main():
    binary, trace, source = sys.argv[1], sys.argv[2], os.path.realpath(sys.argv[3])
    with open(trace, "rb") as f:
        data = f.read()
    records = [RECORD.unpack_from(data, i) for i in range(0, len(data) - RECORD.size + 1, RECORD.size)]
    # A call site is the return address; the call itself is the byte before.
    names = resolve(binary, {r[2] for r in records} | {max(r[3] - 1, 0) for r in records})

    stacks = collections.defaultdict(list)  # thread -> [(room or None, function)]
    first_seen = {}
    hops = collections.Counter()            # (from, to, how) -> calls
    crossings = set()                       # (caller function, callee function), rooms apart
    from_loop = collections.Counter()       # room -> entries
    for thread, enter, function, site in records:
        stack = stacks[thread]
        if not enter:
            # Frames left by a coroutine's suspension or an exception are
            # popped down to the one that returns.
            while stack and stack[-1][2] != function:
                stack.pop()
            if stack:
                stack.pop()
            continue
        name, path = names[function]
        room = room_of(path, source)
        site_room = room_of(names[max(site - 1, 0)][1], source)
        caller = next(((r, n) for r, n, _ in reversed(stack) if r is not None), None)
        stack.append((room, name, function))
        if room is None:
            continue
        first_seen.setdefault(room, len(first_seen))
        direct = site_room is not None
        if caller is None or (not direct and caller[1] in EVENT_LOOP_OWNERS):
            from_loop[room] += 1
        elif caller[0] != room:
            hops[(caller[0], room, "call" if direct else "relayed")] += 1
            crossings.add((caller[1], name))

    rooms = sorted(first_seen, key=first_seen.get)
    print(f"rooms entered: {len(rooms)}")
    by_folder = collections.Counter(r.split("/")[1] if r.startswith("uploader/") else "platform" for r in rooms)
    print("  by folder: " + ", ".join(f"{k} {v}" for k, v in sorted(by_folder.items())))
    pairs = {(a, b) for a, b, _ in hops}
    print(f"hops (distinct room -> room): {len(pairs)}, of them relayed only: "
          f"{len({(a, b) for a, b, h in hops if h == 'relayed'} - {(a, b) for a, b, h in hops if h == 'call'})}")
    print(f"calls from one room into another, each pair of functions once: {len(crossings)}")
    print(f"rooms entered from the event loop, a thread's start or a static initialiser: {len(from_loop)}")
    is_app = lambda r: os.path.basename(r) == "App"
    into_app = sorted({a for a, b in pairs if is_app(b) and os.path.basename(a) != "main"}
                      | ({"(event loop)"} if any(is_app(r) for r in from_loop) else set()))
    print(f"ways into App besides main(): {len(into_app)} ({', '.join(into_app) or 'none'})")
    print()
    print("rooms, in the order first entered:")
    for r in rooms:
        print(f"  {r}")
    print()
    print("hops:")
    for (a, b, how), n in sorted(hops.items(), key=lambda kv: (first_seen[kv[0][0]], first_seen[kv[0][1]])):
        print(f"  {a} -> {b}  [{how}, {n} calls]")
    print()
    print("entered from the event loop, a thread's start or a static initialiser:")
    for r, n in sorted(from_loop.items(), key=lambda kv: first_seen[kv[0]]):
        print(f"  {r}  [{n}]")


if __name__ == "__main__":
    main()
