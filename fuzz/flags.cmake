# Every C++ source of the fuzz build: AddressSanitizer and UndefinedBehaviorSanitizer, and the
# trace-pc and trace-cmp coverage that fuzz/coverage.c hands to libFuzzer.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fsanitize=address,undefined>
                    $<$<COMPILE_LANGUAGE:CXX>:-fno-sanitize-recover=all>
                    $<$<COMPILE_LANGUAGE:CXX>:-fno-omit-frame-pointer>
                    $<$<COMPILE_LANGUAGE:CXX>:-fsanitize-coverage=trace-pc,trace-cmp>)
add_link_options(-fsanitize=address,undefined)
