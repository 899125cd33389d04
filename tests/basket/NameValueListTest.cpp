// placeholder so the basket test program links
