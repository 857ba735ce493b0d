// The icon images, built into the program from shell/icons.
        .section .rodata
        .balign 16
        .global kestrival_icon_dark
kestrival_icon_dark:
        .incbin "dark.png"
        .global kestrival_icon_dark_end
kestrival_icon_dark_end:
        .balign 16
        .global kestrival_icon_light
kestrival_icon_light:
        .incbin "light.png"
        .global kestrival_icon_light_end
kestrival_icon_light_end:
        .balign 16
        .global kestrival_icon_window
kestrival_icon_window:
        .incbin "32x32.png"
        .global kestrival_icon_window_end
kestrival_icon_window_end:
        .balign 16
        .global kestrival_icon_tray
kestrival_icon_tray:
        .incbin "tray.rgba"
        .global kestrival_icon_tray_end
kestrival_icon_tray_end:
        .section .note.GNU-stack,"",@progbits
