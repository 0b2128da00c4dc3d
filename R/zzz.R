# The parsnip model is declared as soon as parsnip is loaded, whether before
# or after TPX, without loading parsnip for users who do not need it.
.onLoad <- function(libname, pkgname) {
  .tpx_linalg_defaults()
  if (isNamespaceLoaded("parsnip")) {
    register_tpx_reg()
  } else {
    setHook(packageEvent("parsnip", "onLoad"), function(...) register_tpx_reg())
  }
  invisible()
}
