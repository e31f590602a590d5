# Run by `cmake --install` (see the install rules in CMakeLists.txt), with these set:
#   TESMERA_PHASE       "check": before anything is installed; "desktop": after the files
#   TESMERA_BINDIR, TESMERA_DATADIR   the install's bin/ and share/ folders, relative
#   TESMERA_ICON_SIZES  the sizes of the entry's icons
#   TESMERA_SOURCE_DIR  the source tree (for the entry's template)
#   TESMERA_ENTRY_TOOL  tesmera-desktop-entry, which writes the Exec line's program word

set(_prefix "${CMAKE_INSTALL_PREFIX}")
if(NOT IS_ABSOLUTE "${_prefix}")
  get_filename_component(_prefix "${_prefix}" ABSOLUTE)
endif()
set(_destdir "$ENV{DESTDIR}")

# CMake takes a backslash in a path for a folder separator: it would install elsewhere, part way.
string(FIND "${_prefix}" "\\" _backslash)
if(NOT _backslash EQUAL -1)
  message(FATAL_ERROR "Tesmera cannot be installed in ${_prefix}: CMake reads a backslash in a "
                      "path as a folder separator. Choose another prefix.")
endif()

# The program word of the entry's Exec line, quoted as the updater quotes it. A prefix no entry
# can name (a "%" or a control character in it) is refused before anything is installed: the
# menu entry and tesmera: links would start nothing.
execute_process(COMMAND "${TESMERA_ENTRY_TOOL}" "${_prefix}/${TESMERA_BINDIR}/tesmera"
                OUTPUT_VARIABLE _exec ERROR_VARIABLE _why RESULT_VARIABLE _rc
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "Tesmera cannot be installed in ${_prefix}: ${_why}. "
                      "Choose another prefix.")
endif()
if(TESMERA_PHASE STREQUAL "check")
  return()
endif()

# A command of the printed instructions, for a POSIX shell: a word a shell would split or expand
# in single quotes.
function(_tesmera_command out)
  set(_words)
  foreach(_word IN LISTS ARGN)
    if(NOT _word MATCHES "^[A-Za-z0-9_./:=@%+,-]+$")
      string(REPLACE "'" "'\\''" _word "${_word}")
      set(_word "'${_word}'")
    endif()
    list(APPEND _words "${_word}")
  endforeach()
  list(JOIN _words " " _line)
  set(${out} "  ${_line}\n" PARENT_SCOPE)
endfunction()

# Whether the user running the install owns `path` (or, while it does not exist yet, its
# nearest existing parent): only then does the install write there. Run as root with a user's
# HOME (sudo -E), it would otherwise leave root-owned folders and databases in that user's home,
# which the user's own tools then cannot update.
function(_tesmera_owned path out)
  set(_at "${path}")
  while(NOT EXISTS "${_at}")
    get_filename_component(_parent "${_at}" DIRECTORY)
    if(_parent STREQUAL _at)
      break()
    endif()
    set(_at "${_parent}")
  endwhile()
  execute_process(COMMAND id -u OUTPUT_VARIABLE _me RESULT_VARIABLE _rc1
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND stat -L -c %u "${_at}" OUTPUT_VARIABLE _owner RESULT_VARIABLE _rc2
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(_rc1 EQUAL 0 AND _rc2 EQUAL 0 AND NOT _me STREQUAL _owner)
    set(${out} FALSE PARENT_SCOPE)
  else()
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

# The desktop entry names the installed program, so it is written now: a prefix given to
# `cmake --install --prefix` lands in its Exec line as well.
set(TESMERA_INSTALLED_PROGRAM "${_exec}")
set(_apps "${_destdir}${_prefix}/${TESMERA_DATADIR}/applications")
message(STATUS "Installing: ${_apps}/com.tesmera.desktop.desktop")
configure_file("${TESMERA_SOURCE_DIR}/packaging/com.tesmera.desktop.desktop.in"
               "${_apps}/com.tesmera.desktop.desktop" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES
     "${_prefix}/${TESMERA_DATADIR}/applications/com.tesmera.desktop.desktop")
execute_process(COMMAND update-desktop-database "${_apps}")
execute_process(COMMAND update-mime-database "${_destdir}${_prefix}/${TESMERA_DATADIR}/mime")
if(NOT _destdir STREQUAL "")
  return() # a staged package: the user's desktop is not this install's business
endif()

set(_user_config "$ENV{XDG_CONFIG_HOME}")
if(NOT IS_ABSOLUTE "${_user_config}" AND NOT "$ENV{HOME}" STREQUAL "")
  set(_user_config "$ENV{HOME}/.config")
endif()
set(_user_data "$ENV{XDG_DATA_HOME}")
if(NOT IS_ABSOLUTE "${_user_data}" AND NOT "$ENV{HOME}" STREQUAL "")
  set(_user_data "$ENV{HOME}/.local/share")
endif()

# What the installing user's desktop needs, done here when that user owns the folders, else
# printed for the owner to run.
set(_for_owner "")
set(_skipped "")

# A prefix whose share folder the desktop does not search (a folder of its own such as
# ~/.local/opt/tesmera): the desktop entry, the bundle's type and the icons are linked into the
# user's data folder, so the menu, tesmera: links and bundles reach this installation with no
# further step. Links, not copies: an update swaps the folder's content in place and the links
# follow it. They lie outside the prefix and so outside its installation list.
set(_searched "$ENV{XDG_DATA_DIRS}")
if(_searched STREQUAL "")
  set(_searched /usr/local/share:/usr/share)
endif()
string(REPLACE ":" ";" _searched "${_user_data}:${_searched}")
file(REAL_PATH "${_prefix}/${TESMERA_DATADIR}" _share)
set(_found FALSE)
foreach(_dir IN LISTS _searched)
  if(IS_ABSOLUTE "${_dir}" AND EXISTS "${_dir}")
    file(REAL_PATH "${_dir}" _dir)
    if(_dir STREQUAL _share)
      set(_found TRUE)
    endif()
  endif()
endforeach()
if(NOT _found AND IS_ABSOLUTE "${_user_data}")
  set(_linked applications/com.tesmera.desktop.desktop mime/packages/tesmera-mcpb.xml)
  foreach(_size IN LISTS TESMERA_ICON_SIZES)
    list(APPEND _linked icons/hicolor/${_size}x${_size}/apps/com.tesmera.desktop.png)
  endforeach()
  _tesmera_owned("${_user_data}" _ours)
  foreach(_file IN LISTS _linked)
    set(_target "${_prefix}/${TESMERA_DATADIR}/${_file}")
    get_filename_component(_folder "${_user_data}/${_file}" DIRECTORY)
    if(_ours)
      file(MAKE_DIRECTORY "${_folder}")
      file(REMOVE "${_user_data}/${_file}")
      message(STATUS "Linking: ${_user_data}/${_file}")
      file(CREATE_LINK "${_target}" "${_user_data}/${_file}" SYMBOLIC)
    else()
      _tesmera_command(_mkdir mkdir -p "${_folder}")
      _tesmera_command(_ln ln -sfn "${_target}" "${_user_data}/${_file}")
      string(APPEND _for_owner "${_mkdir}${_ln}")
    endif()
  endforeach()
  if(NOT _ours)
    list(APPEND _skipped "${_user_data}")
  endif()
  if(_ours)
    execute_process(COMMAND update-desktop-database "${_user_data}/applications")
    execute_process(COMMAND update-mime-database "${_user_data}/mime")
  else()
    _tesmera_command(_desktop update-desktop-database "${_user_data}/applications")
    _tesmera_command(_mime update-mime-database "${_user_data}/mime")
    string(APPEND _for_owner "${_desktop}${_mime}")
  endif()
endif()

# Tesmera as the handler of tesmera: links, in the user's mimeapps.list.
set(_handler xdg-mime default com.tesmera.desktop.desktop x-scheme-handler/tesmera)
_tesmera_owned("${_user_config}" _ours)
if(_ours OR NOT IS_ABSOLUTE "${_user_config}")
  execute_process(COMMAND ${_handler})
else()
  _tesmera_command(_line ${_handler})
  string(APPEND _for_owner "${_line}")
  list(APPEND _skipped "${_user_config}")
endif()

if(NOT "${_for_owner}" STREQUAL "")
  list(LENGTH _skipped _count)
  list(JOIN _skipped " and " _skipped)
  set(_belong belong)
  if(_count EQUAL 1)
    set(_belong belongs)
  endif()
  message(WARNING "${_skipped} ${_belong} to another user than the one installing, so the install "
                  "wrote nothing there: the menu entry, tesmera: links and the bundle's type are "
                  "not set up for that user. As that user, run:\n${_for_owner}")
endif()
