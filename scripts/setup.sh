# Sourced by the other scripts: makes sure the Debian packages they need are there.
# As root it installs what is missing with apt-get; otherwise it prints the one
# apt-get line to run and stops.
#
#   need_packages PACKAGE...
need_packages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    [[ ${#missing[@]} -eq 0 ]] && return 0
    if [[ $(id -u) -ne 0 ]]; then
        echo "Missing packages. Install them with:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    local log
    log=$(mktemp)
    if ! { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
        cat "$log" >&2
        echo "apt-get failed" >&2
        exit 1
    fi
    rm -f "$log"
}

# What building the libraries and korctl takes.
BUILD_PACKAGES=(cmake g++ ninja-build pkg-config libsqlite3-dev libcli11-dev nlohmann-json3-dev
                libsnmp-dev help2man libcups2-dev libcpp-httplib-dev
                libssl-dev)
# What the tests, benchmarks and fuzz targets take besides.
TEST_PACKAGES=(googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
               libspdlog-dev libinih-dev binutils snmpsim snmpd snmp sqlite3 dpkg-dev file lintian
               man-db cups-daemon cups-client chromium chromium-driver python3-selenium)

jobs() { nproc 2>/dev/null || echo 2; }
