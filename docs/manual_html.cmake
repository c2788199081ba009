# One page of the technician's manual from its Markdown source (cmake -P):
#   -DCMARK=cmark -DIN=docs/manual/odczyt.md -DOUT=build/manual/odczyt.html
# CommonMark by cmark (raw HTML kept: the pages' anchors), wrapped in a page
# whose title is the source's first heading. Links to the other pages' .md
# sources become links to their .html pages, and the pictures, which lie one
# folder up in the sources (docs/*.png), are beside the pages once built.
execute_process(COMMAND ${CMARK} --unsafe ${IN}
  OUTPUT_VARIABLE body RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmark failed on ${IN}: ${status}")
endif()
file(STRINGS ${IN} headings REGEX "^# " LIMIT_COUNT 1 ENCODING UTF-8)
string(REGEX REPLACE "^# " "" title "${headings}")
string(REPLACE "`" "" title "${title}")
string(REGEX REPLACE "href=\"([a-z0-9_-]+)\\.md" "href=\"\\1.html" body "${body}")
string(REPLACE "src=\"../" "src=\"" body "${body}")
file(WRITE ${OUT} "<!DOCTYPE html>
<html lang=\"pl\">
<head>
<meta charset=\"utf-8\">
<title>${title}</title>
<style>
body { max-width: 50em; margin: 1em auto; padding: 0 1em; }
code, pre { font-family: monospace; }
pre { background: #f4f4f4; padding: 0.5em; }
table { border-collapse: collapse; }
th, td { border: 1px solid #bbb; padding: 0.2em 0.4em; vertical-align: top; }
img { max-width: 100%; }
</style>
</head>
<body>
${body}</body>
</html>
")
