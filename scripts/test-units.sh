# Sourced by scripts/test.sh: the unit its figures can be given in, and the CPU
# seconds it counts.
#
# The unit is the median wall time of three single-core compiles of GoogleTest's
# own gtest-all.cc (g++ -O2, C++17), measured on the machine at hand right
# before the run: machines of different speeds then give comparable figures.
# With $units at 0, in_units gives plain seconds.
unit_source=/usr/src/googletest/googletest

# measure_unit <scratch prefix>: sets $unit (seconds, two decimals) and prints it.
measure_unit() {
    local scratch=$1 i took times=()
    for i in 1 2 3; do
        took=$( { TIMEFORMAT=%R; time g++ -O2 -std=c++17 -I"$unit_source/include" -I"$unit_source" \
                    -c "$unit_source/src/gtest-all.cc" -o "$scratch.o" >/dev/null 2>&1; } 2>&1 ) \
            || { echo "=== the unit: g++ cannot compile $unit_source/src/gtest-all.cc (package googletest)" >&2; return 1; }
        times+=("$took")
    done
    rm -f "$scratch.o"
    unit=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 2p)
    echo "$unit" >"$scratch.seconds"
    echo "=== the unit: $unit s (median of ${times[*]} s: g++ -O2 -c gtest-all.cc, one core)"
}

# in_units <seconds>: "<seconds> s", and with a unit measured " = <n> units".
in_units() {
    if ((units)) && [ -n "${unit:-}" ]; then
        awk -v s="$1" -v u="$unit" 'BEGIN { printf "%d s = %.1f units", s, s / u }'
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
