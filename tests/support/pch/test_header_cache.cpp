// Owner of the test programs' shared precompiled header (the test
// framework's headers); it is never run.
int main() { return 0; }
