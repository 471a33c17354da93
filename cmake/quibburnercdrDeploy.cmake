# quibburnercdr_deploy_tools(TARGET): after each build of TARGET, copies the library's tools
# beside its executable, where the library looks for them first. For applications that ship
# the tools with themselves; an installed library finds its own tools without this.
function(quibburnercdr_deploy_tools target)
    set(tools cdrecord mkisofs Bluvist tavrel)
    foreach(tool IN LISTS tools)
        set(source "${QUIBBURNERCDR_TOOL_DIR}/${tool}${CMAKE_EXECUTABLE_SUFFIX}")
        if(EXISTS "${source}")
            add_custom_command(TARGET ${target} POST_BUILD
                COMMAND ${CMAKE_COMMAND} -E copy_if_different "${source}"
                        "$<TARGET_FILE_DIR:${target}>"
                VERBATIM)
        endif()
    endforeach()
endfunction()
