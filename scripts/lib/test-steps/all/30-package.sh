# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package from build/ with CPack and checks what it holds and declares.
# Sourced by test.sh; returns non-zero on failure.

_print_agent_package_step() {
  local build="$PRINT_AGENT_ROOT/build"
  local out="$PRINT_AGENT_TEST_TMP/package"
  mkdir -p "$out" || return 1
  cmake --build "$build" --target manpage package-docs >/dev/null || return 1
  (cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || {
    cat "$out/cpack.log" >&2
    return 1
  }
  local deb
  deb=$(ls "$out"/print-agent_*.deb 2>/dev/null | head -n 1)
  [ -n "$deb" ] || { echo "package: no .deb was made" >&2; return 1; }
  echo "package: $(basename "$deb") ($(du -h "$deb" | cut -f1))"

  local contents missing=0 file
  contents=$(dpkg-deb -c "$deb") || return 1
  for file in ./usr/bin/print-agent ./usr/bin/print-agent-desktop \
    ./usr/lib/print-agent/print-agent-worker \
    ./usr/share/print-agent/Info.json ./usr/share/applications/print-agent.desktop \
    ./usr/share/icons/hicolor/scalable/apps/print-agent.svg \
    ./etc/xdg/autostart/print-agent.desktop ./usr/lib/systemd/user/print-agent.service \
    ./usr/share/man/man1/print-agent.1.gz ./usr/share/doc/print-agent/copyright \
    ./usr/share/doc/print-agent/changelog.gz; do
    if ! grep -q " $file\$" <<<"$contents"; then
      echo "package: $file is missing" >&2
      missing=1
    fi
  done
  [ "$missing" -eq 0 ] || return 1

  local depends
  depends=$(dpkg-deb -f "$deb" Depends) || return 1
  for file in libcups2 libqpdf libseccomp2 libqt6widgets6 libqt6svg6 libmosquitto1; do
    grep -q "$file" <<<"$depends" || { echo "package: Depends lacks $file: $depends" >&2; return 1; }
  done
  dpkg-deb -I "$deb" conffiles | grep -qx /etc/xdg/autostart/print-agent.desktop || {
    echo "package: the autostart entry is not a conffile" >&2
    return 1
  }

  # The unpacked tree runs and finds its Info.json; the man page is a readable gzip'd page.
  dpkg-deb -x "$deb" "$out/root" || return 1
  local version
  version=$("$out/root/usr/bin/print-agent" --version) || return 1
  [ "$version" = "Print Agent $(dpkg-deb -f "$deb" Version)" ] || {
    echo "package: --version says \"$version\"" >&2
    return 1
  }
  # The print worker is where the agent looks for it (../lib/print-agent/ from its folder), and
  # runs: called without the agent's arguments it refuses with status 2.
  local worker_status=0
  "$out/root/usr/lib/print-agent/print-agent-worker" </dev/null >/dev/null 2>&1 || worker_status=$?
  [ "$worker_status" -eq 2 ] || {
    echo "package: print-agent-worker does not run (status $worker_status)" >&2
    return 1
  }
  gzip -dc "$out/root/usr/share/man/man1/print-agent.1.gz" | grep -q '^\.TH PRINT-AGENT 1' || {
    echo "package: the man page is unreadable" >&2
    return 1
  }
  # Machine-readable copyright, our code under Apache-2.0; the changelog's latest entry is this
  # version, by the package's maintainer.
  local doc="$out/root/usr/share/doc/print-agent"
  if ! head -n 1 "$doc/copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    ! awk -v RS= '/(^|\n)Files: \*\n/ && /\nLicense: Apache-2\.0(\n|$)/ { found = 1 }
      END { exit !found }' "$doc/copyright"; then
    echo "package: copyright is not in the machine-readable format, or not Apache-2.0" >&2
    return 1
  fi
  local field
  for field in Version Maintainer; do
    [ "$(gzip -dc "$doc/changelog.gz" | dpkg-parsechangelog -l- -S "$field")" = \
      "$(dpkg-deb -f "$deb" "$field")" ] || {
      echo "package: the changelog's latest $field is not the package's" >&2
      return 1
    }
  done
  if command -v desktop-file-validate >/dev/null 2>&1; then
    desktop-file-validate "$out/root/usr/share/applications/print-agent.desktop" \
      "$out/root/etc/xdg/autostart/print-agent.desktop" || return 1
  fi

  # apt can install it here: every dependency resolves (simulated, nothing is changed).
  apt-get install -s -q "$deb" >"$out/apt.log" 2>&1 || {
    cat "$out/apt.log" >&2
    return 1
  }
  # Lintian errors fail the step; its other tags are printed for the record.
  command -v lintian >/dev/null 2>&1 || { echo "package: lintian is not installed" >&2; return 1; }
  local report status=0
  report=$(lintian --fail-on error "$deb" 2>"$out/lintian.err") || status=$?
  [ -z "$report" ] || sed 's/^/package: lintian: /' <<<"$report"
  if [ "$status" -ne 0 ] || grep -q '^E: ' <<<"$report"; then
    cat "$out/lintian.err" >&2
    echo "package: lintian failed or reports errors" >&2
    return 1
  fi
}

_print_agent_package_step || return 1
