// The desktop module (shell/gtk), packed into the program; opened by src/hosts/desktop_module.cpp.
        .section .rodata
        .balign 16
        .global kestrival_desktop_module_start
kestrival_desktop_module_start:
        .incbin "kestrival-desktop.so"
        .global kestrival_desktop_module_end
kestrival_desktop_module_end:
        .section .note.GNU-stack,"",@progbits
