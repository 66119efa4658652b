# Installs the Debian packages that building and testing need, when any is missing.
# Sourced by the other scripts; works as root on a fresh machine, or through sudo.
pelorin_packages="cmake make g++ clang libclang-rt-dev libgtest-dev libexpat1-dev zlib1g-dev libdeflate-dev libisal-dev snakemake pybind11-dev python3-dev python3-numpy python3-pytest"
# The mzML outputs are judged by other projects' tools: the schemas (xmllint), OpenMS
# (FileInfo, FileConverter), msconvert and pymzml; their tests skip without them.
pelorin_packages="$pelorin_packages libxml2-utils python3-pymzml topp libpwiz-tools"
# slurm-wlm and munge: the workflow test runs its SLURM profile on a one-node cluster.
pelorin_packages="$pelorin_packages slurm-wlm munge"
pelorin_missing=""
for pkg in $pelorin_packages; do
  dpkg -s "$pkg" >/dev/null 2>&1 || pelorin_missing="$pelorin_missing $pkg"
done
if [ -n "$pelorin_missing" ]; then
  if [ "$(id -u)" -eq 0 ]; then pelorin_sudo=""; else pelorin_sudo="sudo"; fi
  echo "Installing:$pelorin_missing"
  $pelorin_sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $pelorin_sudo apt-get install -y $pelorin_missing
fi
