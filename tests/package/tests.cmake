# The systemd unit of the Debian package, checked by systemd-analyze. The
# package itself is built, installed and started on a fresh root by
# tests/package/install_on_fresh_root.sh (run by tests/fresh_root/).
quendral_add_test(package.unit LABEL interface
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/unit_check.sh ${PROJECT_BINARY_DIR}/quendral.service
          $<TARGET_FILE:quendral>
  TIMEOUT 60 PROPERTIES SKIP_RETURN_CODE 77)
