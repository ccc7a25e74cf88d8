# shellcheck shell=bash
# Sourced by scripts/test.sh: the unit its figures can be given in, and the CPU
# seconds it counts.
#
# The unit is the median wall time of three single-core compiles of GoogleTest's
# own gtest-all.cc (g++ -O2, C++17), measured on the machine at hand right
# before the run: machines of different speeds then give comparable figures.
# CPU seconds are given in the compile's own CPU seconds (user + system, also
# the median), which on an idle machine is about its wall time and on a busy
# one still compares. With $units at 0, in_units gives plain seconds.
unit_source=/usr/src/googletest/googletest

# measure_unit <scratch prefix>: sets $unit and $unit_cpu (seconds) and prints them.
measure_unit() {
    local scratch=$1 took wall user system walls=() cpus=()
    for _ in 1 2 3; do
        took=$( { TIMEFORMAT='%R %U %S'; time g++ -O2 -std=c++17 -I"$unit_source/include" -I"$unit_source" \
                    -c "$unit_source/src/gtest-all.cc" -o "$scratch.o" >/dev/null 2>&1; } 2>&1 ) \
            || { echo "=== the unit: g++ cannot compile $unit_source/src/gtest-all.cc (package googletest)" >&2; return 1; }
        read -r wall user system <<<"$took"
        walls+=("$wall")
        cpus+=("$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.3f", u + s }')")
    done
    rm -f "$scratch.o"
    unit=$(printf '%s\n' "${walls[@]}" | sort -n | sed -n 2p)
    unit_cpu=$(printf '%s\n' "${cpus[@]}" | sort -n | sed -n 2p)
    echo "$unit $unit_cpu" >"$scratch.seconds"
    echo "=== the unit: $unit s (median of ${walls[*]} s: g++ -O2 -c gtest-all.cc, one core;" \
         "CPU $unit_cpu s, median of ${cpus[*]})"
}

# in_units <seconds> [cpu]: "<seconds> s", and with a unit measured " = <n> units"
# (of the unit's wall time, or with "cpu" of its CPU time).
in_units() {
    local per=${unit:-}
    [ "${2:-}" != cpu ] || per=${unit_cpu:-}
    if ((${units:-0})) && [ -n "$per" ]; then
        awk -v s="$1" -v u="$per" 'BEGIN { printf "%d s = %.1f units", s, s / u }'
    else
        printf '%d s' "$1"
    fi
}

# machine_cpu_centiseconds: user, nice and system time of every core since boot
# (/proc/stat, in clock ticks of 1/100 s).
machine_cpu_centiseconds() {
    awk '/^cpu / { print $2 + $3 + $4 + $7 + $8; exit }' /proc/stat
}

# children_cpu_seconds < <output of times>: user + system seconds of the waited-for
# children (the second line of bash's times, "1m2.500s 0m3.250s").
children_cpu_seconds() {
    sed -n 2p | awk '{ total = 0
        for (i = 1; i <= 2; i++) { split($i, part, "m"); total += part[1] * 60 + part[2] }
        printf "%d\n", total + 0.5 }'
}
