# The reply to "greeting".
proc greeting {who} {
  return "hello, $who"
}
