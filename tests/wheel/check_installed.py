"""Checks on kavro as a wheel installs it, run with the interpreter of the environment the wheel was
installed into (`make wheel-test`): the package comes from that environment, its command runs, and
its extension finds every library outside the manylinux policy inside the wheel."""

import re
import subprocess
import sys
import sysconfig
from pathlib import Path

import kavro
from kavro import _kavro

ROOT = Path(__file__).resolve().parents[2]
SITE = Path(sysconfig.get_paths()["purelib"]).resolve()
BIN = Path(sys.executable).parent
# Libraries every manylinux system provides: the only ones the extension may take from the system.
SYSTEM = {"linux-vdso.so.1", "ld-linux-x86-64.so.2", "libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2",
          "librt.so.1", "libgcc_s.so.1", "libstdc++.so.6"}
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


module = Path(_kavro.__file__).resolve()
check(module.is_relative_to(SITE), f"the extension is not the installed one: {module}")
check(Path(kavro.__file__).resolve().is_relative_to(SITE), f"the package is not the installed one: {kavro.__file__}")

version = subprocess.run([BIN / "kavro", "--version"], capture_output=True, text=True)
check((version.returncode, version.stdout) == (0, "kavro 0.2.1\n"), f"kavro --version: {version}")

lvs = subprocess.run([BIN / "kavro", "lvs", ROOT / "examples" / "splitter.gds", ROOT / "examples" / "splitter.pic.yml",
                      "-f", "yaml"], capture_output=True, text=True, cwd=ROOT / "examples")
check(lvs.returncode == 0 and lvs.stdout.startswith("ok: true\n"), f"kavro lvs on the example: {lvs}")

ldd = subprocess.run(["ldd", str(module)], capture_output=True, text=True, check=True).stdout
bundled = SITE / "kavro.libs"
seen = []
for line in ldd.splitlines():
    match = re.match(r"\s*(\S+)(?: => (.*?))?(?: \(0x[0-9a-f]+\))?$", line)
    if not match:
        continue
    name, path = match.group(1), match.group(2)
    if path == "not found":
        failures.append(f"{name} is not found")
        continue
    base = Path(name).name
    if base in SYSTEM:
        continue
    resolved = Path(path or name).resolve()
    check(resolved.is_relative_to(bundled), f"{name} resolves outside the wheel: {resolved}")
    seen.append(base)
for library in ("libyaml", "libpcre2-8"):
    check(any(name.startswith(library) for name in seen), f"{library} is not among the bundled libraries: {seen}")

symbols = subprocess.run(["nm", "-D", "--defined-only", str(module)], capture_output=True, text=True, check=True)
exported = sorted(line.split()[-1] for line in symbols.stdout.splitlines() if line.strip())
check(exported == ["PyInit__kavro"], f"the extension exports more than its init function: {exported[:10]}")

if failures:
    print("\n".join(failures), file=sys.stderr)
    sys.exit(1)
print(f"installed wheel: {module.name}, bundled {', '.join(sorted(seen))}")
