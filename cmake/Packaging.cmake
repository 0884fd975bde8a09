# The Debian package: `cmake --build BUILD --target package` writes
# quelmarv_VERSION_ARCH.deb into BUILD, holding the two programs, the desktop entry and the
# icon, and what packaging/ installs. Only what the install rules mark as the program goes in
# (the tests, benchmarks and the stand-in site install nothing).
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "quelmarv")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Quelmarv")
set(CPACK_PACKAGE_CONTACT "Quelmarv maintainers <maintainers@quelmarv.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "download assistant for a file-sharing cloud-drive site")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quelmarv lists a share link's folder (sub-folders, files, sizes), shows a
file's captcha, reads the file's download links and downloads the file
itself, or hands a link on to aria2, the default browser or the clipboard,
without the site's advertising pages.
.
quelmarv is the Qt program; quelmarv-cli runs the same flows from a
terminal.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The shared libraries the programs load (Qt, libcurl, ICU, PCRE2, libgd, ...) are read off the
# binaries by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window icon is an SVG, drawn by the Qt SVG icon plugin, which no binary links. libgd,
# which quelmarv opens only with the first captcha, is read off quelmarv-cli, which links it
# (check-package checks that Depends names it).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
# No library for others to link: no shlibs file. CPack adds postinst and postrm scripts that run
# ldconfig when the package holds a shared object under /usr/lib; it holds none, so it runs no
# maintainer scripts, as check-package checks.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# Chinese names need a CJK font; aria2 takes the hand-offs when it runs.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "aria2")

include(CPack)
