# The script a program embeds.
proc hello {who} {
    # indentation and comment lines are dropped
    puts "hello, $who\t(tab)"
    return [string length $who]??=
}
#!a comment too
set a {\n}
