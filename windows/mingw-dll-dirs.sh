# The folders of MinGW-w64's runtime DLLs (libstdc++-6, libgcc_s_seh-1, libwinpthread-1), as the
# compiler itself names them: sourced by the scripts that ship or run Windows programs.
mingw_dll_dirs=(
  "$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")"
  "$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)")"
)
