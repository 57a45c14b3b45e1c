#!/usr/bin/env bash
# Makes, in the given folder, what a test build of the updater needs: a
# minisign key pair that signs test archives, and a certificate authority
# with a server certificate for 127.0.0.1 that the loopback update server
# presents. Keys already there are reused. Never point this at the source
# tree: the secret halves must not be committed.
set -euo pipefail
dir="$1"
mkdir -p "$dir"
cd "$dir"
if [[ ! -f update.key || ! -f update.pub ]]; then
  rm -f update.key update.pub
  minisign -G -W -p update.pub -s update.key >/dev/null
fi
if [[ ! -f ca.pem || ! -f server.pem || ! -f server.key ]]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 \
    -subj "/CN=Velmora test update CA" -keyout ca.key -out ca.pem 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -subj "/CN=127.0.0.1" -keyout server.key -out server.csr 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 \
    -extfile server.ext -out server.pem 2>/dev/null
  rm -f server.csr server.ext
fi
