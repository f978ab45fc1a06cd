#!/usr/bin/env bash
# make-ca.sh DIR [NAME...]: a throwaway certificate authority and a server
# certificate for 127.0.0.1 / ::1 / localhost (and each host NAME) signed by
# it, for tests over real TLS.
#   DIR/ca.pem      the CA certificate: what a client adds to its trust
#   DIR/ca.key      the CA key (only to sign more)
#   DIR/server.pem  the server certificate
#   DIR/server.key  its private key
# EC P-256 keys: a few milliseconds each, so every test run can have its own.
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 DIR [NAME...]" >&2
  exit 2
fi
dir=$1
shift
names=
for name in "$@"; do
  names+=",DNS:$name"
done
mkdir -p "$dir"
cd "$dir"
umask 077

openssl req -x509 -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
  -keyout ca.key -out ca.pem -days 30 -subj "/CN=Tolvo Pagewell throwaway test CA $$" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

openssl req -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
  -keyout server.key -out server.csr -subj "/CN=127.0.0.1" 2>/dev/null

cat > server.ext <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyAgreement
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost$names
EXT
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
  -out server.pem -days 30 -extfile server.ext 2>/dev/null
rm -f server.csr server.ext ca.srl
chmod 644 ca.pem server.pem
