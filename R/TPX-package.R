# The native code looks NLopt up in nloptr's table of C callables, so nloptr's
# namespace must be loaded before any fit; importing it guarantees that.
"_PACKAGE"
