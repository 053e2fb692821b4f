/* An application in C, built with pkg-config against an installed copy of the library.  It
   answers requests, one per line of standard input, each on one line of standard output:
     open BROWSER                 ok | error MESSAGE
     tabs RETAIN_IDLE             the inventory's JSON | error MESSAGE
     publish KEEP_ALIVE MIXES     ok | error MESSAGE        (MIXES: a JSON object)
     playback PLAY TAB_ID         ok | error MESSAGE
     store BROWSER                the store page | none
     tabid TAB PROFILE            the tab identifier | none */
#include <ovra/bridge.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The largest request: a publication of 4 MiB of mixes. */
static char line[4 * 1024 * 1024 + 64];

static void print_error(ovra_error* error) {
  printf("error %s\n", ovra_error_message(error));
  ovra_error_free(error);
}

static void print_owned(char* text, const char* otherwise) {
  puts(text != NULL ? text : otherwise);
  ovra_string_free(text);
}

/* The first word of *text, which then points past it. */
static char* word(char** text) {
  char* start = *text;
  char* space = strchr(start, ' ');
  if (space != NULL) {
    *space = '\0';
    *text = space + 1;
  } else {
    *text = start + strlen(start);
  }
  return start;
}

int main(void) {
  ovra_bridge* bridge = NULL;
  while (fgets(line, sizeof line, stdin) != NULL) {
    line[strcspn(line, "\n")] = '\0';
    char* rest = line;
    const char* request = word(&rest);
    ovra_error* error = NULL;
    if (strcmp(request, "open") == 0) {
      ovra_bridge_close(bridge);
      bridge = ovra_bridge_open(rest, &error);
      if (bridge != NULL)
        puts("ok");
      else
        print_error(error);
    } else if (strcmp(request, "tabs") == 0) {
      char* json = ovra_bridge_inventory_json(bridge, atoi(rest), &error);
      if (json != NULL)
        print_owned(json, "");
      else
        print_error(error);
    } else if (strcmp(request, "publish") == 0) {
      const int keep_alive = atoi(word(&rest));
      if (ovra_bridge_publish_json(bridge, rest, keep_alive, &error))
        puts("ok");
      else
        print_error(error);
    } else if (strcmp(request, "playback") == 0) {
      const int play = atoi(word(&rest));
      if (ovra_bridge_send_playback(bridge, rest, play, &error))
        puts("ok");
      else
        print_error(error);
    } else if (strcmp(request, "store") == 0) {
      print_owned(ovra_store_url(rest), "none");
    } else if (strcmp(request, "tabid") == 0) {
      const long long tab = atoll(word(&rest));
      print_owned(ovra_tab_id(rest, tab), "none");
    } else {
      printf("error unknown request %s\n", request);
    }
    fflush(stdout);
  }
  ovra_bridge_close(bridge);
  return 0;
}
