# The Windows executable starts at wmain, with UTF-16 arguments, and
# reaches files relative to open directory handles through ntdll. A MinGW
# build links the C++ run time in: no DLL needs to travel with vemo.exe.
if(MSVC)
  target_link_options(vemo PRIVATE /ENTRY:wmainCRTStartup)
else()
  target_link_options(vemo PRIVATE -municode -static)
endif()
target_link_libraries(vemo_win32 PUBLIC ntdll)
install(TARGETS vemo RUNTIME DESTINATION bin)
