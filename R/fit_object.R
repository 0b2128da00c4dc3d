# The fit object's native elements as the glue writes and reads them (its
# layout table in src/fit_object.cpp): a data frame of `name`, `type`
# ("double", "logical" or "integer") and `shape` ("scalar", "plain",
# "column" or "matrix"), in the order of the glue's list.
fit_layout <- function() {
  as.data.frame(tpx_fit_layout_cpp(), stringsAsFactors = FALSE)
}

native_elements <- function() fit_layout()$name
