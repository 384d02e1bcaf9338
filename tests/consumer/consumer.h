/* Found through the source's directory, from the generated file. */
#define CONSUMER_WHO "a {braced} $world"
