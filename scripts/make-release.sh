#!/usr/bin/env bash
# Signed update packages for Linux, from a signing key file (an Ed25519 private key in PEM).
#
#   scripts/make-release.sh keygen KEY_FILE
#       makes a new key (readable by you only) and prints its public half: the value of the
#       build's QV_UPDATER_PUBKEY (cmake -DQV_UPDATER_PUBKEY=...).
#   scripts/make-release.sh pubkey KEY_FILE
#       prints the public half of an existing key.
#   scripts/make-release.sh package KEY_FILE PROGRAM BASE_URL OUT_DIR [NOTES_FILE]
#       writes OUT_DIR/quorvanel-<version>-linux-<arch>.tar.gz (the program, named quorvanel),
#       its signature (.sig) and OUT_DIR/latest.json, the release description to serve at
#       <endpoint>/latest/latest.json; the package is to be served at BASE_URL/<file name>.
#       The version is the one PROGRAM reports; the signature's trusted comment names the
#       file and that version, and the updater refuses a package whose comment does not match
#       what it was offered. ARCH overrides the architecture (default: uname -m).
#
# Signatures are minisign's pre-hashed form (BLAKE2b-512, then Ed25519), made with openssl.
# The key id is the first eight bytes of the BLAKE2b-512 hash of the public key.
set -euo pipefail

die() { echo "make-release: $*" >&2; exit 1; }
need() { command -v "$1" >/dev/null || die "$1 is needed"; }
need openssl; need base64; need od; need tar

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

raw_public() { openssl pkey -in "$1" -pubout -outform DER | tail -c 32; }
key_id() { raw_public "$1" | openssl dgst -blake2b512 -binary | head -c 8; }
# The id as minisign writes it: the eight bytes as a little-endian number, in hex.
key_id_hex() { key_id "$1" | od -An -v -tx1 | tr -s ' \n' '\n\n' | grep . | tac | tr -d '\n' | tr a-f A-F; }

public_config() {
  local key=$1
  { printf 'Ed'; key_id "$key"; raw_public "$key"; } > "$tmp/pk.bin"
  { printf 'untrusted comment: minisign public key %s\n' "$(key_id_hex "$key")"
    base64 -w0 "$tmp/pk.bin"; printf '\n'; } | base64 -w0
  printf '\n'
}

check_key() {
  [[ -r $1 ]] || die "cannot read the key file $1"
  openssl pkey -in "$1" -noout -text 2>/dev/null | grep -q 'ED25519' || die "$1 is not an Ed25519 private key"
}

# sign FILE KEY COMMENT -> Base64 of the signature file, on standard output
sign() {
  local file=$1 key=$2 comment=$3
  openssl dgst -blake2b512 -binary "$file" > "$tmp/hash.bin"
  openssl pkeyutl -sign -inkey "$key" -rawin -in "$tmp/hash.bin" -out "$tmp/sig.bin"
  { cat "$tmp/sig.bin"; printf '%s' "$comment"; } > "$tmp/global.in"
  openssl pkeyutl -sign -inkey "$key" -rawin -in "$tmp/global.in" -out "$tmp/global.bin"
  { printf 'ED'; key_id "$key"; cat "$tmp/sig.bin"; } > "$tmp/line.bin"
  { printf 'untrusted comment: signature from the quorvanel release key\n'
    base64 -w0 "$tmp/line.bin"; printf '\n'
    printf 'trusted comment: %s\n' "$comment"
    base64 -w0 "$tmp/global.bin"; printf '\n'; } | base64 -w0
}

case ${1:-} in
  keygen)
    [[ $# -eq 2 ]] || die "usage: $0 keygen KEY_FILE"
    [[ -e $2 ]] && die "$2 exists already; it is not overwritten"
    (umask 077; openssl genpkey -algorithm ed25519 -out "$2")
    public_config "$2"
    ;;
  pubkey)
    [[ $# -eq 2 ]] || die "usage: $0 pubkey KEY_FILE"
    check_key "$2"
    public_config "$2"
    ;;
  package)
    [[ $# -ge 5 && $# -le 6 ]] || die "usage: $0 package KEY_FILE PROGRAM BASE_URL OUT_DIR [NOTES_FILE]"
    key=$2 program=$(realpath -- "$3") base_url=${4%/} out=$5 notes_file=${6:-}
    check_key "$key"
    [[ -x $program ]] || die "$program is not an executable program"
    [[ $base_url == https://* ]] || die "the packages must be served over https: $base_url"
    said=$("$program" --version) || die "$program --version failed"
    version=${said#Quorvanel }
    [[ $said == "Quorvanel $version" && $version =~ ^[0-9]+\.[0-9]+\.[0-9]+ ]] || die "$program says \"$said\""
    arch=${ARCH:-$(uname -m)}
    name="quorvanel-$version-linux-$arch.tar.gz"
    mkdir -p "$out" "$tmp/stage"
    install -m 0755 "$program" "$tmp/stage/quorvanel"
    tar --format=ustar --owner=0 --group=0 --numeric-owner --mtime=@0 -C "$tmp/stage" -czf "$out/$name" quorvanel
    comment=$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$(date +%s)" "$name" "$version")
    signature=$(sign "$out/$name" "$key" "$comment")
    printf '%s' "$signature" | base64 -d > "$out/$name.sig"
    notes=""
    [[ -n $notes_file ]] && notes=$(cat "$notes_file")
    VERSION=$version NOTES=$notes URL="$base_url/$name" SIG=$signature ARCH_NAME=$arch python3 - > "$out/latest.json" <<'PY'
import datetime, json, os
print(json.dumps({
    "version": os.environ["VERSION"],
    "notes": os.environ["NOTES"],
    "pub_date": datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0).isoformat().replace("+00:00", "Z"),
    "platforms": {"linux-" + os.environ["ARCH_NAME"]: {"url": os.environ["URL"], "signature": os.environ["SIG"]}},
}, indent=2))
PY
    echo "$out/$name"
    echo "$out/latest.json"
    ;;
  *)
    sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'
    [[ ${1:-} == -h || ${1:-} == --help ]] || exit 2
    ;;
esac
