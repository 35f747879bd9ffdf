# Debian 12's hardening flags, as `DEB_BUILD_MAINT_OPTIONS=hardening=+all
# dpkg-buildflags` gives them: fortify, the stack protector, format checks,
# relro, bindnow and PIE. The optimisation stays CMake's, so the figures of
# the Release build are the ones measured. Not with the sanitizers, which
# check the same faults their own way; fortify needs an optimised build.
option(WF_HARDENING "Build with Debian's hardening flags" ON)
if(WF_HARDENING AND NOT WF_SANITIZE)
  include(CheckPIESupported)
  check_pie_supported()
  set(WF_OPTIMISED "$<NOT:$<CONFIG:Debug>>")
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security
                      "$<${WF_OPTIMISED}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
