# The pictures of the flash wizard's preparation and closing pages: line drawings kept as
# SVG in Telvane/res/flash/, rendered to PNG at build time (rsvg-convert, librsvg2-bin) and
# compiled into a target as Qt resources under the prefix /flash:
#
#   include(${CMAKE_SOURCE_DIR}/cmake/FlashPictures.cmake)
#   telvane_add_flash_pictures(Telvane)
#
# Each picture is named after its page; all are 480 x 320 pixels, drawn to be stretched over
# the page, with the bottom 40 pixels left plain for the page's buttons.
#
#   page  picture  resource
#   151   150      :/flash/rz500-hardware-setup.png             RZ500 Hardware Setup
#   144   147      :/flash/rz500-program-mode.png               Put the Rz500 into Program Mode
#   152   145      :/flash/rz500-normal-mode.png                Put the Rz500 into Normal Mode
#   157   160      :/flash/6093k-step1-shut-down.png            Step 1: Shut down the 6093K/PW415K...
#   158   161      :/flash/6093k-step2-locate-jumpers.png       Step 2: Locate the jumpers...
#   159   162      :/flash/6093k-step3-move-jumpers.png         Step 3: Move the jumpers...
#   164   163      :/flash/6093k-step4-plug-in-serial-cable.png Step 4: Plug in the serial cable...
#   167   166      :/flash/6093k-step5-power-down.png           Step 5: Power down the 6093K/PW415K...
#
# Call it from the folder of the target: the PNGs are made in that folder's binary dir.

set(TELVANE_FLASH_PICTURES_DIR ${CMAKE_CURRENT_LIST_DIR}/../Telvane/res/flash)

function(telvane_add_flash_pictures target)
    find_program(TELVANE_RSVG_CONVERT rsvg-convert REQUIRED)
    file(GLOB svgs CONFIGURE_DEPENDS ${TELVANE_FLASH_PICTURES_DIR}/*.svg)
    set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/flash-pictures)
    set(pngs)
    foreach(svg IN LISTS svgs)
        get_filename_component(name ${svg} NAME_WE)
        set(png ${out_dir}/${name}.png)
        add_custom_command(OUTPUT ${png}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
            COMMAND ${TELVANE_RSVG_CONVERT} --format=png --output=${png} ${svg}
            DEPENDS ${svg}
            COMMENT "Rendering flash picture ${name}.png"
            VERBATIM)
        list(APPEND pngs ${png})
    endforeach()
    qt_add_resources(${target} ${target}_flash_pictures
        PREFIX /flash
        BASE ${out_dir}
        FILES ${pngs})
endfunction()
