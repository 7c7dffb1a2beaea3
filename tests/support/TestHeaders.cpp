// Owns the test programs' shared precompiled header (the framework's and the test framework's
// headers, see tests/CMakeLists.txt): a program of its own, built with the flags they share.
int main() { return 0; }
