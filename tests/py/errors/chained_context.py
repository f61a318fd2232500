# An exception raised while another is handled prints the one handled first.
class ConfigError(Exception):
    pass

def load():
    try:
        {}["missing"]
    except KeyError:
        raise ConfigError("no entry", 3)

load()
