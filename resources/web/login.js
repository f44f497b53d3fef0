// Says why the last login was refused.
if (new URLSearchParams(location.search).has('failed')) document.getElementById('failed').hidden = false;
