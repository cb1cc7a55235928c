# Empties a test's settings folder before the test runs: the windows keep
# their sizes in the store, and a test must not open a window where a run
# before it left one.
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
