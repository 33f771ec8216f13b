// A kernel of constants only: no code for the SPU to run.
const int table[4] = {1, 2, 3, 4};
