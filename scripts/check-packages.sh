#!/usr/bin/env bash
# Builds the Debian packages (scripts/package.sh) and checks them as they
# would be installed, without installing them: lintian finds no error; each
# package, unpacked into a temporary root, holds its files and depends on the
# Qt plugins its program loads; the unpacked server, headless with the
# shipped configuration on 127.0.0.1 and a free port, greets a registration,
# reloads on SIGHUP and stops on SIGTERM; the unpacked client, started with an
# empty HOME, seeds its data folder and runs; systemd accepts the service.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(pwd)/${BUILD_DIR:-build}

bash scripts/package.sh >/dev/null
client_deb=$(echo "$build_dir"/packages/tramella_*.deb)
server_deb=$(echo "$build_dir"/packages/tramella-server_*.deb)

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "check-packages: $*" >&2
  exit 1
}

# Waits up to `seconds` for a command to succeed.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

echo "check-packages: lintian"
lintian --allow-root --fail-on error "$client_deb" "$server_deb" || fail "lintian found errors"

echo "check-packages: contents"
root=$work/root
dpkg-deb -x "$client_deb" "$root"
dpkg-deb -x "$server_deb" "$root"
expect() {
  local path
  for path in "$@"; do
    [ -e "$root/$path" ] || fail "missing from the packages: /$path"
  done
}
expect_program() {
  local name=$1 built=$2 section=$3 size
  [ -x "$root/usr/bin/$name" ] && [ ! -L "$root/usr/bin/$name" ] || fail "/usr/bin/$name is not a program"
  [ "$(readlink "$root/usr/bin/$built")" = "$name" ] || fail "/usr/bin/$built does not link to $name"
  grep -qx "Exec=$name" "$root/usr/share/applications/$name.desktop" || fail "$name.desktop does not start $name"
  expect "usr/share/man/man$section/$name.$section.gz" "usr/share/man/man$section/$built.$section.gz" \
    "usr/share/icons/hicolor/scalable/apps/$name.svg" "usr/share/doc/$name/copyright"
  for size in 16 22 24 32 48 64 128 256; do
    expect "usr/share/icons/hicolor/${size}x$size/apps/$name.png"
  done
}
expect_program tramella Tramella 1
expect_program tramella-server Server 8
expect usr/share/tramella/icone/logo.bmp usr/share/tramella/modelli/Disegni usr/share/tramella/modelli/Proverbi \
  usr/lib/systemd/system/tramella-server.service etc/tramella/server.conf
[ "$(dpkg-deb --info "$server_deb" conffiles)" = /etc/tramella/server.conf ] ||
  fail "/etc/tramella/server.conf is not a conffile"
# The Qt plugins loaded at run time: platforms, SQLite driver, TLS backend,
# multimedia backends.
client_depends=$(dpkg-deb -f "$client_deb" Depends)
for package in qt6-qpa-plugins libqt6sql6-sqlite libqt6network6 libqt6multimedia6; do
  [[ "$client_depends" == *"$package"* ]] || fail "tramella does not depend on $package"
done

echo "check-packages: server round trip"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# The shipped configuration, on this machine alone and a free port.
sed -e "s/^address = .*/address = 127.0.0.1/" -e "s/^port = .*/port = $port/" \
  "$root/etc/tramella/server.conf" >"$work/server.conf"
"$root/usr/bin/tramella-server" --headless --config "$work/server.conf" >"$work/server.log" 2>"$work/server.err" &
server=$!
pids+=("$server")
wait_for 10 grep -q "in ascolto su 127.0.0.1:$port" "$work/server.err" ||
  fail "the server did not start: $(cat "$work/server.err")"
exec 3<>"/dev/tcp/127.0.0.1/$port"
header='{%Connessione|anna|Server%}'
printf '%02d%s%s\r\n' "${#header}" "$header" 'Richiesta di connessione.' >&3
read -r -t 10 greeting <&3 || fail "no greeting from the server"
exec 3>&-
[[ "$greeting" == *'{%Connessione|Server|anna|'* ]] || fail "unexpected greeting: $greeting"
kill -HUP "$server"
wait_for 10 grep -q "Configurazione ricaricata" "$work/server.log" || fail "the server did not reload on SIGHUP"
kill -TERM "$server"
status=0
wait "$server" || status=$?
[ "$status" -eq 0 ] || fail "the server exited $status on SIGTERM"

echo "check-packages: client first start"
find "$root" | sort >"$work/root.before"
home=$work/home
mkdir -p "$home" "$work/start"
(cd "$work/start" && env -u XDG_DATA_HOME HOME="$home" QT_QPA_PLATFORM=offscreen \
  "$root/usr/bin/tramella" >"$work/client.log" 2>&1) &
client=$!
pids+=("$client")
data=$home/.local/share/Tramella
# The history is opened once the windows exist: the client is up.
wait_for 30 test -e "$data/Cronologia.sqlite" || fail "the client did not start: $(cat "$work/client.log")"
kill -0 "$client" 2>/dev/null || fail "the client stopped: $(cat "$work/client.log")"
for file in icone/logo.bmp modelli/Disegni modelli/Proverbi; do
  cmp -s "$root/usr/share/tramella/$file" "$data/$file" || fail "the data folder lacks $file"
done
[ -z "$(ls -A "$work/start")" ] || fail "the client wrote into the folder it was started in"
find "$root" | sort | cmp -s - "$work/root.before" || fail "the client wrote into its installed files"

echo "check-packages: systemd unit"
if command -v systemd-analyze >/dev/null; then
  # The unit as installed, its program taken from the unpacked root.
  mkdir "$work/units"
  sed "s|/usr/bin/tramella-server|$root/usr/bin/tramella-server|" \
    "$root/usr/lib/systemd/system/tramella-server.service" >"$work/units/tramella-server.service"
  systemd-analyze verify --man=no "$work/units/tramella-server.service" || fail "systemd-analyze rejects the unit"
else
  echo "check-packages: skipped: systemd-analyze is not installed"
fi

echo "check-packages: all checks passed"
