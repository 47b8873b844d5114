// Entry point placeholder; the real entry arrives with the dispatch.
int main() { return 0; }
