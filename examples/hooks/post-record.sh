#!/bin/sh
# A kestrin-station hook: posts each kept record to an HTTP endpoint of the factory's systems.
#
#   on_record=./post-record.sh http://127.0.0.1:8080/units
#
# The record, one JSON object on standard input, is the request's body. With --fail an answer of
# 400 or above ends the hook with a status other than 0, so the station tries the record again
# later; --max-time keeps a server that does not answer within the hook's time limit (30 s by
# default). A record can come twice (the station delivers at least once): the receiver drops a
# record_key it already has.
set -eu
url=${1:?usage: post-record.sh URL}
exec curl --silent --show-error --fail --max-time 20 \
  --header 'Content-Type: application/json' --data-binary @- "$url"
