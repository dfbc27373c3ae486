# SPDX-License-Identifier: Apache-2.0
# A private MQTT 5 broker (mosquitto) for the broker intake's tests, sourced by services.sh once
# PRINT_AGENT_TEST_TMP exists. Everything lives under $PRINT_AGENT_TEST_TMP/mosquitto. Two
# listeners on 127.0.0.1: one open to anonymous clients (PRINT_AGENT_TEST_MQTT_PORT), one that
# wants a user name and password (PRINT_AGENT_TEST_MQTT_AUTH_PORT; user
# PRINT_AGENT_TEST_MQTT_USER, password PRINT_AGENT_TEST_MQTT_PASSWORD), and a TLS one
# (PRINT_AGENT_TEST_MQTT_TLS_PORT) whose certificate, for 127.0.0.1, is signed by the CA in
# PRINT_AGENT_TEST_MQTT_CA.

_mosquitto_pid=""

stop_test_mosquitto() {
  if [ -n "$_mosquitto_pid" ]; then
    kill "$_mosquitto_pid" 2>/dev/null || true
    wait "$_mosquitto_pid" 2>/dev/null || true
    _mosquitto_pid=""
  fi
  unset PRINT_AGENT_TEST_MQTT_PORT PRINT_AGENT_TEST_MQTT_AUTH_PORT PRINT_AGENT_TEST_MQTT_TLS_PORT
  unset PRINT_AGENT_TEST_MQTT_CA
}

_mosquitto_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

start_test_mosquitto() {
  if ! command -v mosquitto >/dev/null 2>&1; then
    echo "mosquitto not found: the broker tests will be skipped" >&2
    return 0
  fi
  local dir="$PRINT_AGENT_TEST_TMP/mosquitto"
  mkdir -p "$dir"
  local port auth_port tls_port
  port=$(_mosquitto_free_port)
  auth_port=$(_mosquitto_free_port)
  while [ "$auth_port" = "$port" ]; do auth_port=$(_mosquitto_free_port); done
  tls_port=$(_mosquitto_free_port)
  while [ "$tls_port" = "$port" ] || [ "$tls_port" = "$auth_port" ]; do
    tls_port=$(_mosquitto_free_port)
  done
  # A CA of the tests and the broker's certificate for 127.0.0.1, signed by it.
  (
    cd "$dir" &&
      openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 7 \
        -subj /CN=print-agent-test-ca -keyout ca.key -out ca.pem &&
      openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -subj /CN=127.0.0.1 -keyout server.key -out server.csr &&
      printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >san.ext &&
      openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 7 \
        -extfile san.ext -out server.pem
  ) >/dev/null 2>&1 || echo "could not make the test broker's certificates" >&2
  export PRINT_AGENT_TEST_MQTT_USER=till
  export PRINT_AGENT_TEST_MQTT_PASSWORD=till-secret
  : >"$dir/passwd"
  chmod 600 "$dir/passwd"
  mosquitto_passwd -b "$dir/passwd" "$PRINT_AGENT_TEST_MQTT_USER" \
    "$PRINT_AGENT_TEST_MQTT_PASSWORD" 2>/dev/null
  {
    # As root, mosquitto would switch to its own user, which cannot read the temp folder.
    if [ "$(id -u)" -eq 0 ]; then echo "user root"; fi
    echo "per_listener_settings true"
    echo "persistence false"
    echo "log_dest file $dir/mosquitto.log"
    echo "max_queued_messages 10000"
    echo "listener $port 127.0.0.1"
    echo "allow_anonymous true"
    echo "listener $auth_port 127.0.0.1"
    echo "allow_anonymous false"
    echo "password_file $dir/passwd"
    echo "listener $tls_port 127.0.0.1"
    echo "allow_anonymous true"
    echo "cafile $dir/ca.pem"
    echo "certfile $dir/server.pem"
    echo "keyfile $dir/server.key"
  } >"$dir/mosquitto.conf"
  mosquitto -c "$dir/mosquitto.conf" >"$dir/stdout.log" 2>&1 &
  _mosquitto_pid=$!
  local try
  for try in $(seq 1 50); do
    if mosquitto_pub -h 127.0.0.1 -p "$port" -t print-agent-test/ping -m up -q 1 \
      >/dev/null 2>&1; then
      export PRINT_AGENT_TEST_MQTT_PORT=$port
      export PRINT_AGENT_TEST_MQTT_AUTH_PORT=$auth_port
      export PRINT_AGENT_TEST_MQTT_TLS_PORT=$tls_port
      export PRINT_AGENT_TEST_MQTT_CA=$dir/ca.pem
      PRINT_AGENT_SERVICE_STOPS+=(stop_test_mosquitto)
      return 0
    fi
    sleep 0.1
  done
  echo "mosquitto did not start: $(cat "$dir/mosquitto.log" "$dir/stdout.log" 2>/dev/null)" >&2
  stop_test_mosquitto
  return 1
}

start_test_mosquitto
