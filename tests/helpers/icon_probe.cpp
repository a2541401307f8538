// A program that exists only to carry an icon resource for the icon-extraction tests.
int main() { return 0; }
