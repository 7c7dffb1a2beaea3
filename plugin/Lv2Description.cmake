# Mends the LV2 description JUCE's generator writes into the bundle, so that hosts and validators
# read what the plug-in does. Runs after the generator on every link of the LV2 target:
#   cmake -DBUNDLE=<bundle folder> -DPLUGIN_URI=<uri> -DEMAIL=<address> -P Lv2Description.cmake
# Only statements the generator gets wrong are touched; every URI, symbol, port index and state key
# stays as generated, since hosts' saved sessions refer to them. A rule whose text is not found
# stops the build: the generator changed, and the rule must be looked at again.
cmake_minimum_required(VERSION 3.22)

foreach(arg BUNDLE PLUGIN_URI EMAIL)
    if("${${arg}}" STREQUAL "")
        message(FATAL_ERROR "Lv2Description.cmake needs -D${arg}=...")
    endif()
endforeach()

function(missing why)
    message(FATAL_ERROR "LV2 description: no text to mend for ${why} (did the generator change?)")
endfunction()

# Replaces every occurrence of a text; stops when there is none.
function(mend var old new why)
    string(FIND "${${var}}" "${old}" at)
    if(at EQUAL -1)
        missing("${why}")
    endif()
    string(REPLACE "${old}" "${new}" mended "${${var}}")
    set(${var} "${mended}" PARENT_SCOPE)
endfunction()

# Replaces every match of a regular expression; stops when there is none.
function(mend_regex var regex replacement why)
    string(REGEX MATCH "${regex}" found "${${var}}")
    if(found STREQUAL "")
        missing("${why}")
    endif()
    string(REGEX REPLACE "${regex}" "${replacement}" mended "${${var}}")
    set(${var} "${mended}" PARENT_SCOPE)
endfunction()

function(read_ttl name var)
    set(path "${BUNDLE}/${name}")
    if(NOT EXISTS "${path}")
        message(FATAL_ERROR "LV2 description: ${path} is missing")
    endif()
    file(READ "${path}" text)
    set(${var} "${text}" PARENT_SCOPE)
endfunction()

read_ttl(dsp.ttl dsp)
# Hosts file a plug-in under its class (the most specific type they know): the track places its
# input in a room.
mend(dsp "\n\ta lv2:Plugin ;\n\tdoap:name" "\n\ta lv2:Plugin , lv2:SpatialPlugin ;\n\tlv2:project <${PLUGIN_URI}#project> ;\n\tdoap:name"
    "the plug-in's class")
# The maintainer and the release are doap properties of a project, so they move to the plug-in's
# project (readers find the author there too); as a type of the plug-in itself, doap:Project would
# be taken for its class.
string(FIND "${dsp}" "\tdoap:maintainer [\n" maintainer_at)
string(FIND "${dsp}" "\tdoap:release [\n" release_at)
if(maintainer_at EQUAL -1 OR release_at LESS maintainer_at)
    missing("the maintainer and the release")
endif()
string(SUBSTRING "${dsp}" ${release_at} -1 from_release)
string(FIND "${from_release}" "\t] ;\n" release_end)
if(release_end EQUAL -1)
    missing("the end of the release")
endif()
math(EXPR project_end "${release_at} + ${release_end} + 5")
math(EXPR project_length "${project_end} - ${maintainer_at}")
string(SUBSTRING "${dsp}" ${maintainer_at} ${project_length} project_statements)
string(SUBSTRING "${dsp}" 0 ${maintainer_at} before_project)
string(SUBSTRING "${dsp}" ${project_end} -1 after_project)
string(REGEX REPLACE " ;\n$" " .\n" project_statements "${project_statements}")
string(REGEX MATCH "\tdoap:name \"[^\"]*\" ;\n" project_name "${dsp}")
set(dsp "${before_project}${after_project}\n<${PLUGIN_URI}#project>\n\ta doap:Project ;\n${project_name}${project_statements}")
# The generator writes the address as it is, which readers take as a path relative to the file.
mend(dsp "foaf:mbox <${EMAIL}>" "foaf:mbox <mailto:${EMAIL}>" "the maintainer's e-mail")
# Port properties belong to ports; on a parameter (one tab deep, where ports are two) they are
# meaningless. The scale points that go with them stay and still name the two states.
mend_regex(dsp "\n\tlv2:portProperty [^\n]*\n" "\n" "port properties on parameters")
file(WRITE "${BUNDLE}/dsp.ttl" "${dsp}")

# ui:noUserResize is a feature, not extension data; opts:interface is extension data, not a
# feature. Both stay where they belong.
read_ttl(ui.ttl ui)
mend(ui "\t\topts:interface ,\n\t\tui:noUserResize ,\n\t\tui:resize ;"
    "\t\topts:interface ,\n\t\tui:resize ;" "ui:noUserResize as extension data")
mend_regex(ui "(\tlv2:optionalFeature\n\t\t[^\n]* ,\n)\t\topts:interface ,\n" "\\1"
    "opts:interface as an optional feature")
file(WRITE "${BUNDLE}/ui.ttl" "${ui}")

# The program presets store the program's index under this key; hosts that check presets want the
# key described.
read_ttl(manifest.ttl manifest)
string(FIND "${manifest}" "<${PLUGIN_URI}:Program>" program_key)
if(program_key EQUAL -1)
    message(FATAL_ERROR "LV2 description: no program preset in manifest.ttl (did the generator change?)")
endif()
string(APPEND manifest
    "<${PLUGIN_URI}:Program>\n"
    "\ta <http://www.w3.org/1999/02/22-rdf-syntax-ns#Property> ;\n"
    "\trdfs:label \"Program\" ;\n"
    "\trdfs:comment \"Index of the plug-in's program that a preset selects.\" ;\n"
    "\trdfs:range xsd:int .\n")
file(WRITE "${BUNDLE}/manifest.ttl" "${manifest}")
