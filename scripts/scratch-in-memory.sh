# Sourced by the test scripts: the tests' scratch files (TMPDIR) go to a
# folder of the run's own on a file system in memory (tmpfs), where the
# machine has one at /dev/shm. The tests write and remove thousands of small
# files, which a disk's file system journals, and one test scans a sparse
# file of 5 GiB, whose holes a disk's file system fills with zeroed pages
# as it is read (10 s of the kernel's time a run, against half a second).
# The folder is open to all, as /tmp is, for the tests that run the tool as
# another user. remove_scratch removes it.
scratch=""
if [[ -d /dev/shm && -w /dev/shm && $(stat -f -c %T /dev/shm 2>/dev/null) == tmpfs ]] &&
   scratch=$(mktemp -d /dev/shm/sonorift-tests-XXXXXX) && chmod 1777 "$scratch"; then
  export TMPDIR=$scratch
fi
remove_scratch() {
  [[ -n $scratch ]] && rm -rf "$scratch"
  return 0
}
