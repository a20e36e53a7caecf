#!/bin/bash
# Makes a certificate authority and a server certificate for one address:
#   make_sso_certs.sh DIR ADDRESS [expired]
# DIR/ca.pem is the trust store, DIR/server.pem and DIR/server.key the
# server's. With "expired" the server certificate ran out in 2020.
set -euo pipefail
dir=$1
address=$2
cd "$dir"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
  -subj "/CN=sim-ca" >/dev/null 2>&1
openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr \
  -subj "/CN=$address" >/dev/null 2>&1
printf 'subjectAltName=IP:%s\n' "$address" > san.ext
if [ "${3:-}" = expired ]; then
  mkdir -p db
  : > db/index.txt
  echo 01 > db/serial
  cat > ca.cnf <<CNF
[ca]
default_ca = sim
[sim]
dir = db
database = db/index.txt
serial = db/serial
new_certs_dir = db
default_md = sha256
policy = any
copy_extensions = none
[any]
commonName = supplied
CNF
  openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in server.csr \
    -out server.pem -startdate 20200101000000Z -enddate 20200102000000Z \
    -extfile san.ext >/dev/null 2>&1
else
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
    -out server.pem -days 2 -extfile san.ext >/dev/null 2>&1
fi
chmod 600 server.key
