#!/usr/bin/env bash
# Checks a built Debian package as a user would meet it: lintian finds no
# error, the desktop entry and the AppStream metainfo are valid, every file
# a Debian user expects is in it, every program has a manual page, and,
# unpacked into a scratch folder, its quillan-run runs the examples it
# carries, its Python module imports and runs them, and its desktop program
# starts. The package quillan-mpi beside it (quillan-mcmc-mpi), when there
# is one, passes lintian, holds its program, manual page and copyright, and
# alone depends on Open MPI.
#   tools/check-package.sh build/quillan_VERSION_amd64.deb
set -euo pipefail
deb=${1:?usage: tools/check-package.sh PACKAGE.deb}
fail() { echo "check-package: $*" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

version=$(dpkg-deb -f "$deb" Version)
[ "$(basename "$deb")" = "quillan_${version}_amd64.deb" ] || fail "$deb does not carry version $version in its name"
depends=$(dpkg-deb -f "$deb" Depends)
for dep in fonts-dejavu-core libc6 libqt6widgets6 python3-numpy python3-pandas; do
  [[ "$depends" == *"$dep"* ]] || fail "Depends lacks $dep: $depends"
done
[[ "$depends" != *mpi* ]] || fail "the package depends on MPI: $depends"

echo "-- lintian $deb"
lintian --fail-on error --info --tag-display-limit 0 "$deb"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$scratch/contents"
id=org.quillan.quillan
expected=(
  /usr/bin/quillan /usr/bin/quillan-run
  "/usr/share/applications/$id.desktop"
  "/usr/share/icons/hicolor/256x256/apps/$id.png"
  "/usr/share/icons/hicolor/scalable/apps/$id.svg"
  "/usr/share/metainfo/$id.metainfo.xml"
  /usr/share/doc/quillan/copyright /usr/share/doc/quillan/changelog.gz
  /usr/share/doc/quillan/examples/forest.par /usr/share/doc/quillan/examples/forest.drr
  /usr/lib/python3/dist-packages/quillan/__init__.py
)
for program in "$root"/usr/bin/*; do
  expected+=("/usr/share/man/man1/$(basename "$program").1.gz")
done
for file in "${expected[@]}"; do
  grep -qx -- "$file" "$scratch/contents" || fail "the package lacks $file"
done
file -b "$root/usr/share/icons/hicolor/256x256/apps/$id.png" | grep -q '^PNG image data, 256 x 256' \
  || fail "the PNG icon is not 256x256"

echo "-- desktop-file-validate, appstreamcli validate"
desktop-file-validate "$root/usr/share/applications/$id.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml"

echo "-- the packaged quillan-run on the packaged examples"
examples=$root/usr/share/doc/quillan/examples
"$root/usr/bin/quillan-run" "$examples/forest.par" "$examples/forest.drr" "$scratch/forest.out" \
  --stop 300 2>"$scratch/run.log" || { cat "$scratch/run.log" >&2; fail "quillan-run failed"; }
grep -q "Reached time 301; 301 rows written to" "$scratch/run.log" || fail "quillan-run said: $(cat "$scratch/run.log")"
[ "$(wc -l <"$scratch/forest.out")" -eq 303 ] || fail "forest.out does not hold 2 header lines and 301 rows"
[ "$(tail -n 1 "$scratch/forest.out" | cut -d, -f1)" = 300 ] || fail "the last row of forest.out is not year 300"

echo "-- the packaged Python module on the packaged examples"
ls "$root"/usr/lib/python3/dist-packages/quillan/_core.cpython-311-*.so >/dev/null \
  || fail "the package lacks the Python module's core"
(cd "$scratch" && PYTHONPATH=$root/usr/lib/python3/dist-packages /usr/bin/python3 - "$examples" "$scratch/forest.out" "$root" \
  >"$scratch/python.log" 2>&1 <<'PYTHON'
import sys
import numpy as np
import quillan
assert quillan.__file__.startswith(sys.argv[3]), quillan.__file__
m = quillan.Model(sys.argv[1] + "/forest.par", sys.argv[1] + "/forest.drr")
df = m.run(stop=300)
assert df.shape == (301, 64) and df.index[-1] == 300, df.shape
assert np.array_equal(df.to_numpy(), quillan.read_output(sys.argv[2]).to_numpy())
PYTHON
) || { cat "$scratch/python.log" >&2; fail "the packaged Python module failed"; }

echo "-- the packaged desktop program starts"
status=0
XDG_RUNTIME_DIR=$scratch QT_QPA_PLATFORM=offscreen timeout 5 "$root/usr/bin/quillan" \
  >"$scratch/ui.log" 2>&1 || status=$?
[ "$status" -eq 124 ] || { cat "$scratch/ui.log" >&2; fail "quillan exited with $status instead of running"; }

mpi_deb=$(dirname "$deb")/quillan-mpi_${version}_amd64.deb
if [ -f "$mpi_deb" ]; then
  echo "-- lintian $mpi_deb"
  mpi_depends=$(dpkg-deb -f "$mpi_deb" Depends)
  for dep in "quillan (= $version)" openmpi-bin libopenmpi3; do
    [[ "$mpi_depends" == *"$dep"* ]] || fail "quillan-mpi's Depends lacks $dep: $mpi_depends"
  done
  lintian --fail-on error --info --tag-display-limit 0 "$mpi_deb"
  dpkg-deb -c "$mpi_deb" | awk '{print $6}' | sed 's|^\./|/|' >"$scratch/mpi-contents"
  for file in /usr/bin/quillan-mcmc-mpi /usr/share/man/man1/quillan-mcmc-mpi.1.gz \
    /usr/share/doc/quillan-mpi/copyright /usr/share/doc/quillan-mpi/changelog.gz; do
    grep -qx -- "$file" "$scratch/mpi-contents" || fail "quillan-mpi lacks $file"
  done
  dpkg-deb -x "$mpi_deb" "$root"
  "$root/usr/bin/quillan-mcmc-mpi" --help | grep -q '^Usage: mpirun -n PROCESSES quillan-mcmc-mpi' ||
    fail "the packaged quillan-mcmc-mpi --help failed"
fi

echo "Package $deb: all checks passed"
