// hostcfg_hold_open PATH share-delete|no-share-delete
//
// Holds PATH open for reading, as a web server holds its configuration,
// until its standard input ends; prints "held" once the file is open. With
// no-share-delete the file cannot be renamed over or removed meanwhile.
// Used by the whole-program tests of the Windows build.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hostcfg_hold_open PATH share-delete|no-share-delete\n");
    return 2;
  }
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  if (std::strcmp(argv[2], "share-delete") == 0) share |= FILE_SHARE_DELETE;
  HANDLE h = CreateFileA(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot open %s: error %lu\n", argv[1], GetLastError());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  CloseHandle(h);
  return 0;
}
