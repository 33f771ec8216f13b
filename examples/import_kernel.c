/*
 * import_kernel: imports a kernel file with the kernel compiler library,
 * prints its LinkOut and argument signature, then writes the kernel's
 * compile-out list to a stream and reads it back. Plain C99.
 *
 *   cc -std=c99 import_kernel.c $(pkg-config --cflags --libs qova-kxc)
 *   ./a.out kernel.elf
 */
#include <stdio.h>
#include <stdlib.h>

#include "kx_compiler.h"

/* Reads a whole file into a malloc block; null on failure. */
static unsigned char* readFile(const char* path, long* size) {
  FILE* f = fopen(path, "rb");
  unsigned char* bytes = NULL;
  if (f == NULL) return NULL;
  if (fseek(f, 0, SEEK_END) == 0 && (*size = ftell(f)) > 0 && fseek(f, 0, SEEK_SET) == 0) {
    bytes = malloc((size_t)*size);
    if (bytes != NULL && fread(bytes, 1, (size_t)*size, f) != (size_t)*size) {
      free(bytes);
      bytes = NULL;
    }
  }
  fclose(f);
  return bytes;
}

static void printSignature(const CompileOut* out) {
  CompileOutInfo info;
  FuncOutInfo func;
  uint32_t k;
  kxGetCompileOutInfo(&info, out);
  if (info.funcCount == 0) return;
  kxGetFuncOutInfo(&func, info.funcs, 0);
  printf("%s: %u arguments\n", func.name, (unsigned)func.argCount);
  for (k = 0; k < func.argCount; ++k) {
    ArgOutInfo arg;
    kxGetArgOutInfo(&arg, func.argTypes, k);
    printf("  arg %u: code 0x%llx, %u bytes\n", (unsigned)k, (unsigned long long)arg.typeCode,
           (unsigned)kxGetTySize(arg.typeCode));
  }
}

int main(int argc, char** argv) {
  long size = 0;
  unsigned char* image;
  LinkOut* linkOut = NULL;
  LinkOutInfo info;
  KXReadWriteStream* stream;
  void* bytes = NULL;
  uint32_t byteCount = 0;
  CompileOutList* copy;
  int status = 1;

  if (argc != 2) {
    fprintf(stderr, "usage: %s KERNEL_FILE\n", argv[0]);
    return 2;
  }
  image = readFile(argv[1], &size);
  if (image == NULL) {
    fprintf(stderr, "%s: cannot read\n", argv[1]);
    return 1;
  }

  /* 1. Import. The LinkOut is ours; the image may go right away. */
  if (!_kxCreateKernelWithBinary(image, (uint64_t)size, &linkOut)) {
    fprintf(stderr, "%s: the library refused the kernel\n", argv[1]);
    free(image);
    return 1;
  }
  free(image);

  /* 2. Read the LinkOut. */
  kxGetLinkOutInfo(&info, linkOut);
  printf("instructions %u bytes, constants %u bytes, local image %u bytes\n",
         (unsigned)kxGetLinkOutInstrBuf(linkOut).size,
         (unsigned)kxGetLinkOutConstPool(linkOut).size, (unsigned)kxGetLinkOutLocal(linkOut).size);
  printf("stacks: SPU %u, VCU %u, VPU %u; local footprint %u; async-copy reserve %u\n",
         (unsigned)info.spuStackSize, (unsigned)info.vcuStackSize, (unsigned)info.vpuStackSize,
         (unsigned)info.localFootprint, (unsigned)info.asyncCopyReserve);

  /* 3. Walk the signature. */
  printSignature(kxGetBinaryCompileOut(linkOut));

  /* 4. Serialize the compile-out list and read it back. */
  stream = kxCreateWriteStream(NULL);
  if (stream != NULL && kxSerializeCompileOutList(stream, NULL, linkOut->compileOuts) != 0)
    bytes = kxFlushWriteStream(stream, &byteCount); /* ours, released with free */
  kxFreeReadWriteStream(stream);
  copy = kxNewCompileOutList(0);
  stream = bytes != NULL ? kxCreateReadStream(bytes, byteCount) : NULL;
  if (copy != NULL && stream != NULL &&
      kxSerializeCompileOutList(stream, NULL, copy) == byteCount) {
    printf("list written and read back: %u bytes, %u entry\n", (unsigned)byteCount,
           (unsigned)kxGetCompileOutCount(copy));
    printSignature(kxGetCompileOut(copy, 0));
    status = 0;
  }
  kxFreeReadWriteStream(stream);
  free(bytes);

  /* 5. Release. */
  if (copy != NULL) kxFreeCompileOutList(&copy);
  kxFreeLinkOut(&linkOut);
  return status;
}
