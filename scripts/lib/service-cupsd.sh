# SPDX-License-Identifier: Apache-2.0
# A private cupsd for the tests, sourced by services.sh once PRINT_AGENT_TEST_TMP exists.
# Everything lives under $PRINT_AGENT_TEST_TMP/cups: config, spool, logs, the socket and the
# output of our file-writing backend. Exports CUPS_SERVER and PRINT_AGENT_CUPS_OUT.
#
# Queues (pass-through PPD, so the output file is byte-identical to what the agent sent):
#   Office  default A4 (margins 18/36 pt as the PPD's imageable area says), Letter, custom sizes;
#           one- and two-sided
#   Label   default 4x6 in, no margins, custom sizes
# The backend writes <printer>-<job>.pdf and, before it, <printer>-<job>.txt holding the lines
# "title=...", "copies=..." and "options=..." of the job.

_cupsd_dir="$PRINT_AGENT_TEST_TMP/cups"
_cupsd_pid=""

_cupsd_write_ppd() {
  local file=$1 default_size=$2
  cat >"$file" <<EOF
*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "PAPASS.PPD"
*Manufacturer: "Print Agent"
*Product: "(Print Agent Test Printer)"
*ModelName: "Print Agent pass-through"
*ShortNickName: "Print Agent pass-through"
*NickName: "Print Agent pass-through PDF"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: True
*DefaultColorSpace: RGB
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsVersion: 2.4
*cupsFilter2: "application/pdf application/pdf 0 -"
*HWMargins: 0 0 0 0
*VariablePaperSize: True
*MaxMediaWidth: "2000"
*MaxMediaHeight: "2000"
*CustomPageSize True: "pop pop pop <</PageSize[5 -2 roll]/ImagingBBox null>>setpagedevice"
*ParamCustomPageSize Width: 1 points 36 2000
*ParamCustomPageSize Height: 2 points 36 2000
*ParamCustomPageSize WidthOffset: 3 points 0 0
*ParamCustomPageSize HeightOffset: 4 points 0 0
*ParamCustomPageSize Orientation: 5 int 0 3
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: $default_size
*PageSize A4/A4: "<</PageSize[595 842]/ImagingBBox null>>setpagedevice"
*PageSize Letter/US Letter: "<</PageSize[612 792]/ImagingBBox null>>setpagedevice"
*PageSize w288h432/4 x 6 in: "<</PageSize[288 432]/ImagingBBox null>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: $default_size
*PageRegion A4/A4: "<</PageSize[595 842]/ImagingBBox null>>setpagedevice"
*PageRegion Letter/US Letter: "<</PageSize[612 792]/ImagingBBox null>>setpagedevice"
*PageRegion w288h432/4 x 6 in: "<</PageSize[288 432]/ImagingBBox null>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: $default_size
*ImageableArea A4/A4: "18 36 577 806"
*ImageableArea Letter/US Letter: "18 36 594 756"
*ImageableArea w288h432/4 x 6 in: "0 0 288 432"
*DefaultPaperDimension: $default_size
*PaperDimension A4/A4: "595 842"
*PaperDimension Letter/US Letter: "612 792"
*PaperDimension w288h432/4 x 6 in: "288 432"
EOF
  # Office prints on both sides (CUPS reports sides-supported from this option); Label on one.
  case "$file" in
  */office.ppd)
    cat >>"$file" <<EOF
*OpenUI *Duplex/2-Sided Printing: PickOne
*OrderDependency: 10 AnySetup *Duplex
*DefaultDuplex: None
*Duplex None/Off: "<</Duplex false>>setpagedevice"
*Duplex DuplexNoTumble/Long Edge: "<</Duplex true/Tumble false>>setpagedevice"
*Duplex DuplexTumble/Short Edge: "<</Duplex true/Tumble true>>setpagedevice"
*CloseUI: *Duplex
EOF
    ;;
  esac
}

_cupsd_stop() {
  if [ -n "$_cupsd_pid" ]; then
    kill "$_cupsd_pid" 2>/dev/null || true
    wait "$_cupsd_pid" 2>/dev/null || true
    _cupsd_pid=""
  fi
}

# lpadmin ARGS... with a few tries: a freshly started cupsd on a loaded machine can refuse
# the first requests. Shows lpadmin's last complaint (not its deprecation warning) when every
# try failed.
_cupsd_add_queue() {
  local try
  for try in 1 2 3 4 5 6; do
    lpadmin "$@" 2>"$_cupsd_dir/log/lpadmin.err" && return 0
    sleep 0.25
  done
  grep -v -i deprecated "$_cupsd_dir/log/lpadmin.err" >&2
  return 1
}

_cupsd_start() {
  local dir=$_cupsd_dir
  mkdir -p "$dir"/{etc/ppd,spool/tmp,cache,state,log,lib/backend,ppd,out}
  chmod 755 "$dir" "$dir/lib" "$dir/lib/backend"
  # The backend runs as lp and writes the output here.
  chown lp "$dir/out" && chmod 755 "$dir/out"
  chgrp lp "$dir/spool" && chmod 1770 "$dir/spool"

  # ServerBin: the system's CUPS programs, plus our backend.
  local entry
  for entry in /usr/lib/cups/*; do
    [ "$(basename "$entry")" = backend ] && continue
    ln -s "$entry" "$dir/lib/"
  done
  for entry in /usr/lib/cups/backend/*; do
    ln -s "$entry" "$dir/lib/backend/"
  done
  cat >"$dir/lib/backend/pa-out" <<EOF
#!/bin/sh
# Copies the job's document to $dir/out/<printer>-<job>.pdf; title and options beside it.
umask 022
if [ \$# -eq 0 ]; then
  echo 'direct pa-out "Print Agent" "Print Agent test output"'
  exit 0
fi
base="$dir/out/\${PRINTER}-\$1"
printf 'title=%s\ncopies=%s\noptions=%s\n' "\$3" "\$4" "\$5" >"\$base.txt.part" || exit 1
if [ -n "\$6" ]; then cat "\$6"; else cat; fi >"\$base.pdf.part" || exit 1
mv "\$base.txt.part" "\$base.txt" && mv "\$base.pdf.part" "\$base.pdf"
EOF
  chmod 755 "$dir/lib/backend/pa-out"

  cat >"$dir/etc/cups-files.conf" <<EOF
ServerRoot $dir/etc
RequestRoot $dir/spool
TempDir $dir/spool/tmp
CacheDir $dir/cache
StateDir $dir/state
DataDir /usr/share/cups
DocumentRoot /usr/share/cups/doc-root
ServerBin $dir/lib
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
FileDevice Yes
SystemGroup root
User lp
Group lp
EOF
  cat >"$dir/etc/cupsd.conf" <<EOF
Listen $dir/cups.sock
Browsing No
WebInterface No
DefaultAuthType None
PreserveJobHistory Yes
PreserveJobFiles No
MaxJobs 0
LogLevel warn
PageLogFormat %p %j %T %{job-name} %{media}
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF

  # Own output file and no terminal, so cupsd holds none of the caller's pipes open.
  cupsd -f -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" \
    </dev/null >"$dir/log/cupsd.out" 2>&1 &
  _cupsd_pid=$!
  export CUPS_SERVER="$dir/cups.sock"
  local tries=0
  until lpstat -r >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ] || ! kill -0 "$_cupsd_pid" 2>/dev/null; then
      echo "service-cupsd: cupsd did not start; see $dir/log/error_log" >&2
      _cupsd_stop
      return 1
    fi
    sleep 0.05
  done

  _cupsd_write_ppd "$dir/ppd/office.ppd" A4
  _cupsd_write_ppd "$dir/ppd/label.ppd" w288h432
  # lpadmin warns that PPD drivers are deprecated; they are what gives us custom sizes here.
  _cupsd_add_queue -p Office -E -v pa-out:/Office -P "$dir/ppd/office.ppd" &&
    _cupsd_add_queue -p Label -E -v pa-out:/Label -P "$dir/ppd/label.ppd" || {
    echo "service-cupsd: could not create the test queues" >&2
    _cupsd_stop
    return 1
  }
  export PRINT_AGENT_CUPS_OUT="$dir/out"
  PRINT_AGENT_SERVICE_STOPS+=(_cupsd_stop)
}

_cupsd_start
