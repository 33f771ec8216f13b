// A kernel linked position-independent: its table of addresses needs the
// dynamic relocations that the import never applies.
int a, b;
int* const table[2] = {&a, &b};
int kernel_entry(int i) { return *table[i & 1]; }
