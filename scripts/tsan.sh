#!/usr/bin/env bash
# Builds the ThreadSanitizer preset and runs the tests whose code runs on worker threads: the login
# workers, discovery, the update check, the notices, the local exchange on its own thread (with the
# market's agents on its timer), the signing services and their transports, the proxy, and the
# trading calls the window hands to its call worker. Any report fails the test (halt_on_error).
set -euo pipefail
cd "$(dirname "$0")/.."

tests=(
  tst_loginworker tst_login tst_signaturelogin
  tst_pathloader tst_update tst_notices
  tst_exchange_access tst_exchange_scenario tst_market_agents
  tst_cryptoservice tst_idcard tst_signing_standins tst_signingcomponent
  tst_proxy
  tst_callwait tst_callwait_screen tst_onebid tst_faultmatrix
)
scripts/setup-deps.sh
cmake --preset tsan -DTIMBERDESK_WERROR=ON >/dev/null
cmake --build build-tsan -j 2 --target "${tests[@]}"
# Qt and glib are not instrumented: what they do inside is not checked (ignore_noninstrumented_modules);
# our code and the Qt templates compiled into it are. tests/support/TsanQtMutex.cpp shows the
# sanitizer Qt's mutexes, scripts/tsan.supp lists what remains of Qt's own hand-overs.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 suppressions=$PWD/scripts/tsan.supp"
regex="^($(IFS='|'; echo "${tests[*]}"))\$"
# One test at a time: the sanitizer's threads are slow, and the tests' own time-outs stay meaningful.
ctest --test-dir build-tsan -R "$regex" --output-on-failure -j 1
