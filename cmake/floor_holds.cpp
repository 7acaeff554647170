// Linked with every object of one floor's library and the floors below it:
// that it links at all is the check.
int main() { return 0; }
