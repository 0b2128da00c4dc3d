library(testthat)
library(TPX)

test_check("TPX")
