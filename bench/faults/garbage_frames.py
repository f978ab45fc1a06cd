#!/usr/bin/env python3
"""Plays garbage to tavimo through the simulator's control endpoint, on one
kept-alive HTTPS connection: random bytes (text and binary frames), random
JSON, huge frames, deep nesting and every wrong type for each member of
"uploadInfo". Prints one JSON line: how many text and binary frames went out.
PHASE "small" sends all but the huge frames, "huge" only those (each with
MARKER in it): each one ends its connection, so the next waits for the new
one; the text object and the binary go in QWebSocket's 512 KiB frames, the
text array in one frame.

usage: garbage_frames.py API_URL CA_FILE FRAMES HUGE_MIB UPLOAD_URL SEED PHASE MARKER
"""
import base64
import http.client
import json
import random
import ssl
import sys
import time
from urllib.parse import urlparse

api, ca, frames, huge_mib, upload_url, seed = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], int(sys.argv[6])
phase, marker = sys.argv[7], sys.argv[8]
rng = random.Random(seed)
u = urlparse(api)
context = ssl.create_default_context(cafile=ca)
conn = http.client.HTTPSConnection(u.hostname, u.port, context=context, timeout=60)
counts = {"text": 0, "binary": 0}


def control(body, method="POST", path="/_control/socket"):
    data = json.dumps(body).encode() if body is not None else None
    conn.request(method, path, body=data, headers={"Content-Type": "application/json"})
    reply = conn.getresponse()
    answer = reply.read()
    if reply.status != 200:
        raise SystemExit(f"control call failed: {reply.status} {answer[:200]!r}")
    return json.loads(answer)


def text(t, **options):
    counts["text"] += 1
    return control({"action": "send", "text": t, **options})


def binary(b, **options):
    counts["binary"] += 1
    return control({"action": "sendBinary", "base64": base64.b64encode(b).decode(), **options})


def next_client(after, seconds=30):
    """The id of the first client connected after client `after`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        ids = [c["client"] for c in control(None, "GET", "/_control/devices")["clients"]]
        newer = [i for i in ids if i > after]
        if newer:
            return min(newer)
        time.sleep(0.05)
    raise SystemExit(f"no connection after client {after} within {seconds} s")


def random_scalar():
    return rng.choice([
        lambda: rng.randint(-2**63, 2**63),
        lambda: rng.random() * 10 ** rng.randint(-300, 300),
        lambda: rng.choice([True, False, None]),
        lambda: "".join(chr(rng.randint(1, 0xD7FF)) for _ in range(rng.randint(0, 40))),
    ])()


def random_json(depth=0):
    if depth > 4 or rng.random() < 0.3:
        return random_scalar()
    if rng.random() < 0.5:
        return [random_json(depth + 1) for _ in range(rng.randint(0, 6))]
    obj = {random_scalar().__str__(): random_json(depth + 1) for _ in range(rng.randint(0, 6))}
    if depth == 0 and rng.random() < 0.7:
        # The types the uploader knows, their near misses, and other kinds.
        obj["type"] = rng.choice(["ping", "bind", "Ping", "pong", "uploadInfo ", "", 5, None, [], {}])
    return obj


if phase == "huge":
    mib = 1024 * 1024
    client = next_client(0)
    sends = [
        lambda c: text(json.dumps({"type": "ping", "marker": marker, "pad": "x" * (huge_mib * mib - 80)}), client=c),
        lambda c: text("[\"" + marker + "\"," + ",".join(["1"] * (huge_mib * mib // 2 - 40)) + "]",
                       client=c, frameSize=2 * huge_mib * mib),
        lambda c: binary(marker.encode() + bytes(huge_mib * mib - len(marker)), client=c),
    ]
    for send in sends:
        send(client)
        client = next_client(client)
    print(json.dumps(counts))
    sys.exit(0)

# Random bytes, as text (each byte one character) and as binary frames.
# Random JSON, dumped whole or cut short.
for i in range(frames):
    kind = i % 4
    if kind == 0:
        text(bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 512))).decode("latin-1"))
    elif kind == 1:
        binary(bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 512))))
    else:
        doc = json.dumps(random_json(), ensure_ascii=rng.random() < 0.5)
        text(doc if kind == 2 else doc[: rng.randint(0, len(doc))])

# Deep nesting, past any parser's limit and just inside it.
for depth in (100000, 10000, 1000, 500):
    text('{"type":"bind","a":' + "[" * depth + "]" * depth + "}")
    text("{\"a\":" * depth + "1" + "}" * depth)

# Every member of uploadInfo with every wrong kind; the others well formed,
# the address one that refuses (so that no run succeeds and quits the app).
good = {"url": upload_url, "token": "garbage-token", "server_id": "1"}
wrong = [7, 1.5, True, None, [], ["x"], {}, {"a": 1}, "", "https//"]
for value in wrong + ["text"]:
    text(json.dumps({"type": "uploadInfo", "result": value}))
for member in good:
    for value in wrong:
        result = dict(good)
        result[member] = value
        text(json.dumps({"type": "uploadInfo", "result": result}))
    result = dict(good)
    del result[member]
    text(json.dumps({"type": "uploadInfo", "result": result}))

print(json.dumps(counts))
