/* The drivers' module, built beside the program, carried in its image (see
 * connect_loader.cpp). OSTREL_CONNECT_MODULE is the module's path. */
    .section .rodata
    .balign 64
    .globl ostrel_connect_module_image
    .hidden ostrel_connect_module_image
ostrel_connect_module_image:
    .incbin OSTREL_CONNECT_MODULE
    .globl ostrel_connect_module_image_end
    .hidden ostrel_connect_module_image_end
ostrel_connect_module_image_end:
    .section .note.GNU-stack,"",%progbits
