# wixl (msitools 0.101) writes Execute="rollback" and Execute="commit" custom
# actions without their rollback (0x100), commit (0x200) and in-script (0x400)
# bits, so they would run at once in the immediate sequence. This gives
# RestoreMachineState and ForgetMachineState of a package built with wixl the
# types WiX 3 and 4 write (3393 and 3649 for the include's actions: a DLL in
# the Binary table, 1, no impersonation, 2048, return ignored, 64).
#
#   source rollback-types.sh; fix_rollback_types <package.msi>
#
# Needs msiinfo and msibuild (Debian package msitools, beside wixl).
fix_rollback_types() {
    local msi=$1 folder status=0
    folder=$(mktemp -d)
    msiinfo export "$msi" CustomAction >"$folder/CustomAction.idt" || status=1
    if [ $status -eq 0 ]; then
        # Row 4 on: Action, Type, Source, Target... with the bits set by arithmetic.
        tr -d '\r' <"$folder/CustomAction.idt" | awk -F'\t' -v OFS='\t' '
            function has(type, bit) { return int(type / bit) % 2 }
            function with(type, bit) { return has(type, bit) ? type : type + bit }
            function without(type, bit) { return has(type, bit) ? type - bit : type }
            NR > 3 && $4 == "RestoreMachineState" { $2 = without(with(with($2, 1024), 256), 512) }
            NR > 3 && $4 == "ForgetMachineState" { $2 = without(with(with($2, 1024), 512), 256) }
            { printf "%s\r\n", $0 }' >"$folder/fixed.idt" || status=1
        mv "$folder/fixed.idt" "$folder/CustomAction.idt"
        [ $status -ne 0 ] || (cd "$folder" && msibuild "$msi" -i CustomAction.idt) || status=1
    fi
    rm -rf "$folder"
    return $status
}
