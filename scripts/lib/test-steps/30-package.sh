# Builds the Debian package from build/ with CPack and checks what it holds and declares.
# Sourced by test.sh; returns non-zero on failure.

_print_agent_package_step() {
  local build="$PRINT_AGENT_ROOT/build"
  local out="$PRINT_AGENT_TEST_TMP/package"
  mkdir -p "$out" || return 1
  cmake --build "$build" --target manpage >/dev/null || return 1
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
    ./usr/share/print-agent/Info.json ./usr/share/applications/print-agent.desktop \
    ./usr/share/icons/hicolor/scalable/apps/print-agent.svg \
    ./etc/xdg/autostart/print-agent.desktop ./usr/lib/systemd/user/print-agent.service \
    ./usr/share/man/man1/print-agent.1.gz; do
    if ! grep -q " $file\$" <<<"$contents"; then
      echo "package: $file is missing" >&2
      missing=1
    fi
  done
  [ "$missing" -eq 0 ] || return 1

  local depends
  depends=$(dpkg-deb -f "$deb" Depends) || return 1
  for file in libcups2 libqpdf libqt6widgets6 libqt6svg6; do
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
  gzip -dc "$out/root/usr/share/man/man1/print-agent.1.gz" | grep -q '^\.TH PRINT-AGENT 1' || {
    echo "package: the man page is unreadable" >&2
    return 1
  }
  if command -v desktop-file-validate >/dev/null 2>&1; then
    desktop-file-validate "$out/root/usr/share/applications/print-agent.desktop" \
      "$out/root/etc/xdg/autostart/print-agent.desktop" || return 1
  fi

  # apt can install it here: every dependency resolves (simulated, nothing is changed).
  apt-get install -s -q "$deb" >"$out/apt.log" 2>&1 || {
    cat "$out/apt.log" >&2
    return 1
  }
  if command -v lintian >/dev/null 2>&1; then
    # Advisory only: copyright and changelog are the maintainers' to add.
    lintian "$deb" 2>/dev/null | sed 's/^/package: lintian: /' || true
  fi
}

_print_agent_package_step || return 1
