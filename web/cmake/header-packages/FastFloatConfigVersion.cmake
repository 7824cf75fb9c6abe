# Whichever version Debian installed: the headers are found, not versioned here.
set(PACKAGE_VERSION 3)
set(PACKAGE_VERSION_COMPATIBLE TRUE)
