// The host program: reads the command line, starts the platform and runs
// the program.
int main() { return 0; }
