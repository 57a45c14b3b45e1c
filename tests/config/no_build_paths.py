"""Fails when the program holds the absolute path of the source or build
folder anywhere in its bytes (strings, source locations, debug information).

A test build compiles in one absolute path by design, its extra certificate
authority (the last argument; empty in release builds). The compiler may
store that text in pieces (16-byte stores that overlap), so an occurrence
counts as that setting when it runs on into the setting's own file name."""
import sys

binary, source_dir, build_dir, allowed = sys.argv[1:5]
with open(binary, "rb") as f:
    data = f.read()
allowed = allowed.encode()


def is_allowed_setting(at, folder):
    matched = 0
    while matched < len(allowed) and at + matched < len(data) and data[at + matched] == allowed[matched]:
        matched += 1
    # Past the folder and some way into the setting's own part of the path.
    return allowed and matched >= min(len(allowed), len(folder) + 5)


found = []
for folder in sorted({source_dir, build_dir}):
    needle = folder.encode()
    at = data.find(needle)
    while at != -1:
        if not is_allowed_setting(at, needle):
            found.append(f"{folder} at byte {at}: {data[at:at + 100]!r}")
        at = data.find(needle, at + 1)
if found:
    print("the program names folders of the build machine:\n" + "\n".join(found[:10]))
    sys.exit(1)
print(f"no build folder in {binary} ({len(data)} bytes)")
