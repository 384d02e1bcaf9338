# The window of the shout example: type a text, press the button, and the C
# command "shout" answers in the label.
wm title . "zel shout"
set input "hello, world"
set answer "(press the button)"

entry .text -textvariable input -width 30
button .shout -text "Shout" -command {set answer [shout $input]}
label .answer -textvariable answer -foreground navy -background lightyellow \
  -relief sunken -anchor w -width 40
pack .text .shout .answer -side top -fill x -padx 8 -pady 4
bind .text <Return> {.shout invoke}
focus .text
